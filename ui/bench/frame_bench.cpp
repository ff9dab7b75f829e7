// The real frame loop in a real window (run it under Xvfb: xvfb-run -a ui_frame_bench):
// median and 99th percentile of the UI time per frame (new frame to the end of rendering, the
// buffer swap excluded) with 500 log entries and 1,000 shot rows on each tab, and the
// resident memory that 10,000 shot rows add.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "model/src/message.hpp"
#include "ui/src/app.hpp"
#include "ui/src/platform/glfw_window.hpp"

namespace {

using namespace wrenfold;
using namespace std::chrono_literals;

// Requests go nowhere: the model is filled by the benchmark itself.
struct Quiet : ui::platform::Transport {
    // The callback is dropped without being called, so no answer can replace the rows and settings
    // that main puts in.
    void request(ui::platform::HttpRequest, ui::platform::HttpCallback) override {}
    tl::expected<std::shared_ptr<ui::platform::WsConnection>, std::string> open_ws(const std::string&) override {
        return tl::unexpected(std::string("offline"));
    }
};

// Resident memory of this process in KiB, or 0 when the file or the line can't be read. A line
// "VmRSS:   5120 kB" gives 5120: stol skips the blanks after the label and stops before the unit.
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Speed and carry vary with n so that rows differ in text, and the id is unique: n = 37 gives 67
// m/s, 187 m and "id-37".
ui::types::ShotRow row(std::uint32_t n) {
    orvane::types::BallFlight ball;
    ball.launch_speed = orvane::units::Velocity::Mps(60 + n % 10);
    ball.launch_elevation = 12.5;
    ball.launch_azimuth = -1.25;
    ball.carry_distance = orvane::units::Distance::Meters(180 + n % 30);
    ball.max_height = orvane::units::Distance::Meters(30);
    ball.backspin_rpm = 2500;
    ball.sidespin_rpm = -300;
    orvane::types::ClubData club;
    club.club_speed = orvane::units::Velocity::Mps(45);
    club.smash_factor = 1.45;
    return {ball, club, "mock_monitor.0", "id-" + std::to_string(n), n};
}

void measure(ui::platform::GlfwWindow& window, ui::WrenfoldApp& app, ui::Tab tab, const char* name) {
    app.tab = tab;
    std::vector<double> ms;
    for (int i = 0; i < 400; ++i) {
        const auto t = window.frame(app);
        // The first 20 frames are left out as warm-up, which leaves 380 samples.
        if (i >= 20) ms.push_back(std::chrono::duration<double, std::milli>(t).count());
    }
    // The figures below are picked by index, so the order matters: of 380 samples, index 190 is
    // the median and 376 the 99th percentile.
    std::sort(ms.begin(), ms.end());
    std::printf("%-10s median %.2f ms  p99 %.2f ms  max %.2f ms\n", name, ms[ms.size() / 2],
                ms[ms.size() * 99 / 100], ms.back());
}

}  // namespace

int main() {
    auto window = ui::platform::GlfwWindow::open({});
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    ui::WrenfoldApp app(ui::net::Context{std::make_shared<Quiet>(), "http://127.0.0.1:1", "ws://127.0.0.1:1/vnp", {}});
    // Has to come before the messages: on_message merges telemetry only into an actor it already
    // knows, and takes the log entry's name from it.
    app.actors["mock_monitor.0"] = api::ActorStatusResponse{"Mock", event::ActorStatus::Connected, {{"ready", "true"}}};
    for (std::uint32_t i = 0; i < 1000; ++i) app.shots.push_back(row(i));
    for (std::uint32_t i = 0; i < 500; ++i) {
        message::DeviceTelemetry t;
        t.telemetry = message::Telemetry{{"ready", i % 2 ? "true" : "false"}};
        // The log is filled through the app's own message path, so its entries have the text and
        // detail of real ones.
        app.on_message(message::WrenfoldMessage("mock_monitor.0", std::nullopt, t));
    }
    measure(**window, app, ui::Tab::Telemetry, "telemetry");
    measure(**window, app, ui::Tab::Shots, "shots");
    measure(**window, app, ui::Tab::Log, "log");
    app.settings_form.entries.clear();
    for (int i = 0; i < 100; ++i) app.settings_form.add_entry(i % 2 ? "mevo" : "gspro");
    measure(**window, app, ui::Tab::Settings, "settings100");

    app.tab = ui::Tab::Shots;
    app.shots.clear();
    // clear() alone keeps the capacity, and the new rows would then partly fill memory that the
    // baseline already counts.
    app.shots.shrink_to_fit();
    // Frames before both readings let the interface settle, so the difference also includes what
    // drawing the rows allocates.
    for (int i = 0; i < 10; ++i) window.value()->frame(app);
    const long before = rss_kib();
    for (std::uint32_t i = 0; i < 10'000; ++i) app.shots.push_back(row(i));
    for (int i = 0; i < 10; ++i) window.value()->frame(app);
    std::printf("10,000 shot rows add %.1f MB resident\n", static_cast<double>(rss_kib() - before) / 1024.0);
    return 0;
}
