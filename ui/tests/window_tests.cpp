// The real program in window mode under Xvfb: the dashboard against its own server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <unordered_map>

#include "ui/tests/window_support.hpp"

namespace wrenfold::ui {
namespace {

using namespace testing;
using wrenfold::testing::free_port;
using wrenfold::testing::Socket;

// Where the top bar's controls are in the 1024 x 768 window (the default font, 14 px).
constexpr Spot log_tab{130, 15};
constexpr Spot putting_button{324, 14};
constexpr Spot metric_toggle{124, 53};
constexpr Spot filter_button{188, 56};
constexpr Spot actor_status_box{189, 412};  // in the filter pop-up
constexpr Spot api_docs_button{124, 54};
constexpr Spot empty_space{700, 700};

// True when the two screenshots differ inside the rows y0..y1.
bool differ(const Screenshot& a, const Screenshot& b, int y0, int y1) {
    if (a.width != b.width || a.height != b.height) return true;
    const auto from = static_cast<std::size_t>(y0) * a.width * 3;
    const auto to = static_cast<std::size_t>(y1) * a.width * 3;
    return !std::equal(a.rgb.begin() + static_cast<long>(from), a.rgb.begin() + static_cast<long>(to),
                       b.rgb.begin() + static_cast<long>(from));
}

using Window = WindowTest;

constexpr std::uint8_t green[] = {40, 167, 69};
constexpr std::uint8_t banner[] = {220, 53, 69};

TEST_F(Window, DashboardFollowsTheServerAndDrivesIt) {
    const auto oc_port = free_port();
    launch(web(port_) + "[mock_monitor.0]\nname = \"Mock\"\n[openconnect_server.0]\nname = \"OC\"\nbind = \"127.0.0.1:" +
           std::to_string(oc_port) + "\"\n");
    const auto launched = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return program_->logged("ws: client 'Wrenfold Dashboard' connected"); },
                           kWindowPatience))
        << program_->output();
    // The start-up time is a figure to report (target: 3 s), not a pass mark: a loaded machine
    // takes longer.
    const auto connect_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched).count();
    RecordProperty("websocket_start_ms", static_cast<int>(connect_ms));
    std::printf("dashboard WebSocket start %lld ms after the window was launched\n", static_cast<long long>(connect_ms));

    // Telemetry: green badges for the connected actors, the grey wordmark at the right.
    EXPECT_TRUE(screen_shows("telemetry", [](const Screenshot& s) {
        return s.count(green[0], green[1], green[2]) > 100 && s.count(140, 140, 140, 800, 0, 1024, 40) > 10;
    }));

    // A mode button reaches the bus from the dashboard's own session.
    auto ws = observer();
    click_at(putting_button);
    EXPECT_FALSE(ws->next([](const std::string& text) {
                       return text.find(R"("kind":"set_detection_mode","mode":"putting")") != std::string::npos &&
                              text.find(R"("actor":"ws.)") != std::string::npos;
                   }).empty());

    // A shot from an Open Connect peer appears in the Shots tab; Metric changes the table.
    const auto before_shots = shot("before-shots");
    click_at(shots_tab);
    ASSERT_TRUE(screen_shows("shots-empty", [&](const Screenshot& s) { return differ(s, before_shots, 40, 100); }));
    const auto empty = shot("shots-empty");
    Socket peer;
    ASSERT_TRUE(eventually([&] { return (peer = Socket::connect(oc_port)).valid(); }));
    peer.send_all(
        R"({"DeviceID":"LM Pro","Units":"Yards","ShotNumber":3,"APIversion":"1","BallData":{"Speed":150.25,)"
        R"("SpinAxis":0,"TotalSpin":3000,"BackSpin":2950,"SideSpin":-300.4,"HLA":-1.25,"VLA":12.5,"CarryDistance":231.5},)"
        R"("ShotDataOptions":{"ContainsBallData":true,"ContainsClubData":false,"LaunchMonitorIsReady":true,)"
        R"("LaunchMonitorBallDetected":true,"IsHeartBeat":false}})");
    EXPECT_TRUE(screen_shows("shots-imperial", [&](const Screenshot& s) { return differ(s, empty, 92, 140); }));
    const auto imperial = shot("shots-imperial");
    click_at(metric_toggle);
    EXPECT_TRUE(screen_shows("shots-metric", [&](const Screenshot& s) { return differ(s, imperial, 64, 140); }));

    // The log lists the messages; unticking a kind in the filter pop-up changes the filter.
    const auto metric = shot("shots-metric");
    click_at(log_tab);
    ASSERT_TRUE(screen_shows("log-all", [&](const Screenshot& s) { return differ(s, metric, 40, 70); }));
    const auto log_all = shot("log-all");
    click_at(filter_button);
    // The pop-up's check boxes fill its area with the frame colour.
    const auto popup_boxes = [](const Screenshot& s) { return s.count(29, 47, 73, 160, 70, 330, 570); };
    EXPECT_TRUE(screen_shows("log-filter-open", [&](const Screenshot& s) { return popup_boxes(s) > 3000; }));
    click_at(actor_status_box);
    // Two clicks inside one frame reach the dashboard as one press where the pointer ended:
    // wait for the untick to show before the next.
    EXPECT_TRUE(screen_shows("log-unticked", [&](const Screenshot& s) {
        return popup_boxes(s) > 3000 && s.count(66, 150, 250, 180, 403, 198, 421) == 0;  // the tick is gone
    }));
    click_at(empty_space);
    EXPECT_TRUE(screen_shows("log-filtered", [&](const Screenshot& s) {
        return popup_boxes(s) < 500 && differ(s, log_all, 46, 66);  // closed, and the button reads 14/15
    }));

    // The API reference window opens from the Settings tab.
    click_at(settings_tab);
    ASSERT_TRUE(screen_shows("settings", [](const Screenshot& s) { return s.count(36, 70, 110, 100, 46, 150, 62) > 400; }));
    const auto settings = shot("settings");
    click_at(api_docs_button);
    EXPECT_TRUE(screen_shows("api-docs", [&](const Screenshot& s) {
        return s.count(180, 200, 255) > settings.count(180, 200, 255) + 200;
    }));
    click_at(telemetry_tab);
    close_and_expect_shutdown();
}

TEST_F(Window, UnreachableServerShowsDisconnected) {
    // The port is taken by a socket that never listens: the program cannot serve it and every
    // connection is refused.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    launch(web(port_));
    // The page is the disconnected one: its fill and the grey word in the middle.
    EXPECT_TRUE(screen_shows("disconnected", [](const Screenshot& s) {
        return s.count(20, 20, 20) > 500'000 && s.count(140, 140, 140, 300, 330, 724, 440) > 200;
    }));
    close_and_expect_shutdown();
    ::close(blocker);
}

TEST_F(Window, ActorErrorShowsTheRedBanner) {
    // Two web servers; the dashboard uses the first of the table, the other cannot bind.
    const auto blocked = free_port();
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(blocked);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::unordered_map<std::string, int> table;
    table["0"] = 0;
    table["1"] = 1;
    const bool zero_first = table.begin()->first == "0";
    launch(web(zero_first ? port_ : blocked, "0") + web(zero_first ? blocked : port_, "1") +
           "[mock_monitor.0]\nname = \"Mock\"\n");
    EXPECT_TRUE(screen_shows("banner", [](const Screenshot& s) { return s.count(banner[0], banner[1], banner[2], 0, 0, 1024, 60) > 2000; }));
    close_and_expect_shutdown();
    ::close(blocker);
}

}  // namespace
}  // namespace wrenfold::ui
