// The real program while GSPro is away for half a minute, with an Open Connect program sending
// a shot at the server's pace and a Mevo firing every few seconds: when GSPro is back every
// shot reaches it once, or is named, and no receiver falls behind the bus.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/open_connect_client.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "kestrum/tests/support/simulator.hpp"
#include "ui/tests/web_client.hpp"

namespace outage_program_tests {
namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;
using Clock = std::chrono::steady_clock;

constexpr double kClientSpeed = 131.5;  // mph; the simulated Mevo's shots are about 150
// An Open Connect program that sends a shot every 100 ms (the server's pace) and counts the
// shots it was told "Shot received" for.
class PacedClient {
public:
    explicit PacedClient(std::uint16_t port) : socket_(Socket::connect(port)) {
        EXPECT_TRUE(socket_.valid());
        thread_ = std::thread([this] {
            std::string pending;
            auto next = Clock::now();
            for (std::uint32_t n = 1; running_; ++n) {
                if (!socket_.send_all(ball_shot_text("Paced", n, kClientSpeed))) return;
                next += 100ms;
                while (Clock::now() < next) {
                    pending += socket_.read_some(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()));
                    answered_ += take_shot_answers(pending);
                }
            }
        });
    }
    ~PacedClient() { stop(); }

    // Stops sending; the shots answered by then.
    std::uint32_t stop() {
        if (running_.exchange(false)) thread_.join();
        return answered_;
    }

private:
    Socket socket_;
    std::atomic<bool> running_{true};
    std::atomic<std::uint32_t> answered_{0};
    std::thread thread_;
};

bool from_client(const api::GsProMessage& m) { return std::abs(m.ball_data.speed - kClientSpeed) < 0.01; }

class OutageProgram : public TempDirTest {};

TEST_F(OutageProgram, ShotsTakenWhileGSProIsAwayReachItOnceWhenItIsBack) {
    const auto gspro_at = loopback(free_port());
    std::optional<FakeSimulator> gspro(std::in_place, gspro_at);
    kestrum::test::MevoSimulator mevo;
    const auto oc_port = free_port();
    config::WrenfoldConfig config;
    config.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(free_port())};
    config.openconnect_server["0"] = config::OpenConnectServerSection{"Paced", "127.0.0.1:" + std::to_string(oc_port)};
    config.mevo.emplace("0", config::MevoSection{.name = "Mevo", .address = "127.0.0.1:" + std::to_string(mevo.port())});
    config.gspro["0"] = config::GsProSection::defaults();
    config.gspro["0"].address = gspro_at.to_string();
    ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config));
    Program program(dir_, Program::headless(dir_ / "config.toml"));
    std::optional<GsProLog> before;
    {
        auto peer = gspro->accept();
        ASSERT_TRUE(peer) << "the GSPro link never dialled\n" << program.all();
        before.emplace(std::move(*peer));
    }
    ASSERT_TRUE(eventually([&] { return before->heard_ready(); }, 20s)) << "the Mevo never armed\n" << program.all();
    ASSERT_TRUE(eventually([&] { return program.logged("openconnect server: listening on"); })) << program.all();

    // GSPro goes away for 30 s while both monitors play. (This fake GSPro answers nothing, so
    // a shot written to the connection that dies would be named: play starts once the link
    // has seen it go.)
    gspro.reset();
    before.reset();
    const auto away = Clock::now();
    ASSERT_TRUE(eventually([&] { return program.logged("connection closed by GSPro, retrying in"); })) << program.all();
    PacedClient client(oc_port);
    std::uint32_t mevo_shots = 0;
    while (Clock::now() < away + 30s) {
        mevo.send_shot();
        ++mevo_shots;
        std::this_thread::sleep_for(3s);
    }
    gspro.emplace(gspro_at);
    auto peer = gspro->accept(30s);
    ASSERT_TRUE(peer) << "the GSPro link never came back\n" << program.all();
    GsProLog after(std::move(*peer));
    const auto answered = client.stop();

    // Every shot once, or named.
    const auto named = [&](std::uint32_t n) { return program.logged(fmt::format("shot #{} may not have reached GSPro", n)); };
    std::map<std::uint32_t, int> client_sent, mevo_sent;
    const auto count = [&] {
        client_sent.clear();
        mevo_sent.clear();
        for (const auto& sent : after.shots()) ++(from_client(sent.message) ? client_sent : mevo_sent)[sent.message.shot_number];
    };
    ASSERT_TRUE(eventually([&] {
        count();
        for (std::uint32_t n = 1; n <= answered; ++n)
            if (!client_sent.contains(n) && !named(n)) return false;
        for (std::uint32_t n = 1; n <= mevo_shots; ++n)
            if (!mevo_sent.contains(n) && !named(n)) return false;
        return true;
    }, 30s)) << "answered " << answered << ", sent " << client_sent.size() << "; Mevo " << mevo_shots << ", sent "
             << mevo_sent.size() << "\n" << program.all();
    std::this_thread::sleep_for(500ms);  // none goes out twice
    count();
    for (const auto& [number, times] : client_sent) EXPECT_EQ(times, 1) << "client shot #" << number;
    for (const auto& [number, times] : mevo_sent) EXPECT_EQ(times, 1) << "Mevo shot #" << number;
    EXPECT_GE(client_sent.size(), answered);
    EXPECT_EQ(mevo_sent.size(), mevo_shots);
    EXPECT_FALSE(program.logged("lagged")) << program.all();
    EXPECT_FALSE(program.logged("may not have reached GSPro")) << program.all();
    EXPECT_TRUE(program.logged("that waited for GSPro, the oldest for ")) << program.all();
    EXPECT_TRUE(after.unreadable().empty());
    const auto all = program.all();
    const auto line = all.rfind("gspro bridge: sending ");
    std::cout << "GSPro away 30 s: " << answered << " Open Connect and " << mevo_shots << " Mevo shots taken, "
              << client_sent.size() + mevo_sent.size() << " at GSPro once each; "
              << (line == std::string::npos ? "" : all.substr(line, all.find('\n', line) - line)) << "\n";
}

}  // namespace
}  // namespace outage_program_tests
