// Settings that cannot work together, and conditions that persist, against the real program:
// what a refused post answers (the file and the listeners untouched), and what a dashboard that
// connects later is told.

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "model/src/api.hpp"
#include "model/src/config/json_form.hpp"
#include "testing/ports.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace wrenfold;
using namespace std::chrono_literals;
using wrenfold::testing::Program;
using wrenfold::testing::Socket;
using wrenfold::testing::WsClient;
using wrenfold::testing::eventually;

// A shot from the Open Connect program, and whether a GSPro peer was sent it within `window`.
constexpr const char* kShot7 =
    R"({"DeviceID":"LM","Units":"Yards","ShotNumber":7,"APIversion":"1",)"
    R"("BallData":{"Speed":150,"SpinAxis":0,"TotalSpin":3000,"BackSpin":2950,"SideSpin":0,"HLA":0,"VLA":12},)"
    R"("ShotDataOptions":{"ContainsBallData":true,"ContainsClubData":false,"LaunchMonitorIsReady":true,)"
    R"("LaunchMonitorBallDetected":true,"IsHeartBeat":false}})";

bool sent_shot7(wrenfold::testing::Peer& gspro, std::chrono::milliseconds window) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (auto left = window; left > 0ms;
         left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())) {
        auto sent = gspro.next(left);
        if (!sent) return false;
        if (sent->text.find(R"("ShotNumber":7,)") != std::string::npos) return true;
    }
    return false;
}

class SettingsProgram : public wrenfold::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        port_ = wrenfold::testing::free_port();
        oc_port_ = wrenfold::testing::free_port();
        config_.webserver["0"] = config::WebserverSection{"Web Server", address(port_)};
        config_.openconnect_server["0"] = config::OpenConnectServerSection{"Uneekor", address(oc_port_)};
    }
    static std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
    std::filesystem::path config_path() const { return dir_ / "config.toml"; }

    void launch() {
        ASSERT_TRUE(state::store::save_to(config_path(), config_));
        program_.emplace(dir_, Program::headless(config_path()));
        ASSERT_TRUE(eventually([&] { return program_->logged("web server listening on " + address(port_)); }))
            << program_->all();
    }

    config::WrenfoldConfig live_config() { return *config::read_json(wrenfold::testing::get(port_, "/api/settings").body); }

    std::optional<wrenfold::api::ActorStatusResponse> status_of(const std::string& id) {
        auto status = wrenfold::api::read_status(wrenfold::testing::get(port_, "/api/status").body);
        if (!status || !status->actors.contains(id)) return std::nullopt;
        return status->actors.at(id);
    }

    // The alerts a dashboard connecting now is given: the replay, read until it has been quiet
    // for a moment.
    std::vector<std::string> alerts_on_connecting() {
        auto client = wrenfold::testing::started_dashboard(port_, "late");
        if (!client) return {"no dashboard"};
        std::vector<std::string> alerts;
        for (std::string frame; !(frame = client->read_text(700ms)).empty();)
            if (frame.find(R"("kind":"alert")") != std::string::npos) alerts.push_back(frame);
        return alerts;
    }

    std::uint16_t port_ = 0;
    std::uint16_t oc_port_ = 0;
    config::WrenfoldConfig config_;
    std::optional<Program> program_;
};

TEST_F(SettingsProgram, ListenersAddressesAndRoutingThatCannotWorkAreRefused) {
    config_.mevo["0"] = config::MevoSection::defaults();
    config_.gspro["0"] = config::GsProSection::defaults();
    config_.gspro["0"].address = address(wrenfold::testing::free_port());
    launch();
    ASSERT_TRUE(eventually([&] { return program_->logged("openconnect server: listening on " + address(oc_port_)); }));
    // A port another program holds.
    Socket blocker(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in held{};
    held.sin_family = AF_INET;
    held.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker.fd(), reinterpret_cast<sockaddr*>(&held), sizeof held), 0);
    ASSERT_EQ(::listen(blocker.fd(), 1), 0);
    socklen_t length = sizeof held;
    ::getsockname(blocker.fd(), reinterpret_cast<sockaddr*>(&held), &length);
    const auto taken = address(ntohs(held.sin_port));

    const auto file = slurp(config_path());
    struct Case {
        const char* scope;  // nullptr: the whole configuration
        std::function<void(config::WrenfoldConfig&)> change;
        const char* path;
        std::string expected;  // what the refusal says it expected
    };
    const Case cases[] = {
        {"webserver.0", [](auto& c) { c.webserver["0"].bind = "127.0.0.1:0"; }, "webserver.0.bind",
         "a port from 1 to 65535"},
        {nullptr, [](auto& c) { c.webserver["1"] = {"Second", "10.255.255.1:5880"}; }, "webserver.1.bind",
         "an address this machine can listen on (Cannot assign requested address)"},
        {"webserver.1", [&](auto& c) { c.webserver["1"] = {"Second", taken}; }, "webserver.1.bind",
         "an address this machine can listen on (Address already in use)"},
        {"openconnect_server.0", [&](auto& c) { c.openconnect_server["0"].bind = address(port_); },
         "openconnect_server.0.bind", "a port that no other listener of this program takes (webserver.0 listens on "},
        {nullptr, [&](auto& c) { c.webserver["1"] = {"Second", "0.0.0.0:" + std::to_string(oc_port_)}; },
         "openconnect_server.0.bind", "a port that no other listener of this program takes (webserver.1 listens on "},
        {"mevo.0", [](auto& c) { c.mevo["0"].address = "192.168.2.1:0"; }, "mevo.0.address", "a port from 1 to 65535"},
        {"gspro.0", [](auto& c) { c.gspro["0"].address = "255.255.255.255:921"; }, "gspro.0.address",
         "the address of one host, not a broadcast or multicast address"},
        {"mevo.0", [](auto& c) { c.mevo["0"].address = "[ff02::1]:5100"; }, "mevo.0.address",
         "the address of one host, not a broadcast or multicast address"},
        {"gspro.0", [](auto& c) { c.gspro["0"].full_monitor = "mevo.9"; }, "gspro.0.full_monitor",
         "the id of a launch monitor of this configuration"},
        {nullptr, [](auto& c) { c.gspro["0"].putting_monitor = "webserver.0"; }, "gspro.0.putting_monitor",
         "the id of a launch monitor of this configuration"},
        {nullptr, [](auto& c) { c.webserver.clear(); }, "webserver", "at least one web server"},
        {"webserver.0", [](auto& c) { c.webserver.clear(); }, "webserver", "at least one web server"},
    };
    for (const auto& [scope, change, path, expected] : cases) {
        auto posted = live_config();
        change(posted);
        const std::string target = scope ? std::string("/api/settings?scope=") + scope : "/api/settings";
        const auto r = wrenfold::testing::post_json(port_, target, config::to_json(posted));
        EXPECT_EQ(r.status, 422) << path << ": " << r.body;
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize the JSON body into the target type: " + std::string(path) +
                                       ": invalid "))
            << r.body;
        EXPECT_NE(r.body.find("expected " + expected), std::string::npos) << r.body;
        EXPECT_EQ(slurp(config_path()), file) << path;
        // Both listeners serve on through every refusal.
        EXPECT_EQ(wrenfold::testing::get(port_, "/api/status").status, 200);
        EXPECT_TRUE(Socket::connect(oc_port_).valid());
    }
    EXPECT_FALSE(program_->logged("config reload")) << program_->all();

    // The empty text routes nothing: every monitor, as the dashboard's form shows it.
    auto posted = live_config();
    posted.gspro["0"].full_monitor = "";
    EXPECT_EQ(wrenfold::testing::post_json(port_, "/api/settings?scope=gspro.0", config::to_json(posted)).status, 200);
    // A web server may move to a port of its own, from its old one.
    posted = live_config();
    const auto moved = wrenfold::testing::free_port();
    posted.webserver["0"].bind = "0.0.0.0:" + std::to_string(moved);
    EXPECT_EQ(wrenfold::testing::post_json(port_, "/api/settings?scope=webserver.0", config::to_json(posted)).status, 200);
    EXPECT_TRUE(eventually([&] { return wrenfold::testing::get(moved, "/api/status").status == 200; }));
}

// A file edited by hand may route to a monitor it does not have: the link runs as if that key
// were absent, and every dashboard, also one opened later, is told why.
TEST_F(SettingsProgram, RoutingToAMonitorTheFileLacksAlertsAndRoutesEveryMonitor) {
    wrenfold::testing::FakeSimulator gspro;
    config_.gspro["0"] = config::GsProSection::defaults();
    config_.gspro["0"].address = gspro.address().to_string();
    config_.gspro["0"].full_monitor = "mevo.9";
    launch();
    const std::string why =
        "gspro.0: full_monitor 'mevo.9' is not a launch monitor of this configuration; the shots of every monitor are "
        "sent in full mode";
    EXPECT_TRUE(eventually([&] { return program_->logged(why); })) << program_->all();
    auto link = gspro.accept();
    ASSERT_TRUE(link);
    EXPECT_TRUE(eventually([&] {
        const auto status = status_of("gspro.0");
        return status && status->telemetry.contains("routing") && status->telemetry.at("routing") == why;
    }));

    const auto alerts = alerts_on_connecting();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], R"({"actor":"gspro.0","event":{"kind":"alert","severity":"warn","message":")" + why + R"("}})");

    // The Open Connect program's shot reaches GSPro.
    auto client = wrenfold::testing::connect_to(*net::SocketAddr::parse(address(oc_port_)));
    client.send(kShot7);
    EXPECT_TRUE(sent_shot7(*link, 5s));
}

// The same file mended by adding the monitor, alone or with the whole configuration: the link
// takes the route where it runs, keeping its connection to GSPro (nobody is told of the
// problem any more, and only that monitor's shots go out in full mode), and a link the change
// does not concern is left alone.
class RoutingMended : public SettingsProgram, public ::testing::WithParamInterface<bool> {};

TEST_P(RoutingMended, AddingTheMissingMonitorSettlesTheLinkThatRoutesToIt) {
    const bool scoped = GetParam();
    wrenfold::testing::FakeSimulator mended_gspro;
    wrenfold::testing::FakeSimulator other_gspro;
    config_.gspro["0"] = config::GsProSection::defaults();
    config_.gspro["0"].address = mended_gspro.address().to_string();
    config_.gspro["0"].full_monitor = "mock_monitor.5";
    config_.gspro["1"] = config::GsProSection::defaults();
    config_.gspro["1"].address = other_gspro.address().to_string();
    config_.gspro["1"].full_monitor = "openconnect_server.0";
    launch();
    auto mended = mended_gspro.accept();
    auto other = other_gspro.accept();
    ASSERT_TRUE(mended && other) << program_->all();
    ASSERT_TRUE(eventually([&] {
        const auto status = status_of("gspro.0");
        return status && status->telemetry.contains("routing") && !status->telemetry.at("routing").empty();
    }));

    auto posted = live_config();
    posted.mock_monitor["5"] = config::MockMonitorSection{"Mock"};
    const auto r = wrenfold::testing::post_json(port_, scoped ? "/api/settings?scope=mock_monitor.5" : "/api/settings",
                                                config::to_json(posted));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"restarted":["gspro.0"]})");

    // The mended link takes the route where it runs: neither link dials again.
    EXPECT_FALSE(mended_gspro.accept(500ms));
    EXPECT_TRUE(eventually([&] {
        const auto status = status_of("gspro.0");
        return status && status->telemetry.contains("routing") && status->telemetry.at("routing").empty();
    }));
    EXPECT_TRUE(alerts_on_connecting().empty());

    // In full mode the Open Connect program's shot goes to the link routed to it, and not to the
    // one routed to the mock monitor; both on their first connections.
    auto client = wrenfold::testing::connect_to(*net::SocketAddr::parse(address(oc_port_)));
    client.send(kShot7);
    EXPECT_TRUE(sent_shot7(*other, 5s));
    EXPECT_FALSE(sent_shot7(*mended, 1s));
    EXPECT_FALSE(other_gspro.accept(0ms));
    EXPECT_FALSE(mended_gspro.accept(0ms));
    EXPECT_FALSE(program_->logged("restarting 'gspro.1'")) << program_->all();
}

INSTANTIATE_TEST_SUITE_P(Posted, RoutingMended, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Scoped" : "Whole"; });

// The link aimed at this program's own Open Connect server: a dashboard opened after the clash
// is told of it, its status names it, and both clear once the clash ends.
TEST_F(SettingsProgram, AClashWithTheOwnServerStandsUntilItEnds) {
    config_.gspro["0"] = config::GsProSection::defaults();
    config_.gspro["0"].address = address(oc_port_);
    launch();
    const std::string why = "GSPro link target " + address(oc_port_) +
                            " is this program's own Open Connect server; move one of them to another port";
    ASSERT_TRUE(eventually([&] { return program_->logged(why); })) << program_->all();
    std::this_thread::sleep_for(500ms);  // long after the clash was found and alerted

    const auto alerts = alerts_on_connecting();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], R"({"actor":"gspro.0","event":{"kind":"alert","severity":"error","message":")" + why + R"("}})");
    auto status = status_of("gspro.0");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, event::ActorStatus::Disconnected);
    EXPECT_EQ(status->telemetry["error"], why);

    // The server moves away: the link dials GSPro's port, and nobody is told of the clash any more.
    auto posted = live_config();
    posted.openconnect_server["0"].bind = address(wrenfold::testing::free_port());
    ASSERT_EQ(wrenfold::testing::post_json(port_, "/api/settings?scope=openconnect_server.0", config::to_json(posted)).status,
              200);
    const auto target = *net::SocketAddr::parse(address(oc_port_));
    ASSERT_TRUE(eventually([&] { return net::TcpListener::bind(target).has_value(); }));
    wrenfold::testing::FakeSimulator gspro(target);
    ASSERT_TRUE(gspro.accept());
    EXPECT_TRUE(eventually([&] {
        status = status_of("gspro.0");
        return status && status->status == event::ActorStatus::Connected;
    }));
    EXPECT_EQ(status->telemetry["error"], "");
    EXPECT_TRUE(eventually([&] { return alerts_on_connecting().empty(); }));
}

// A section the file holds but that cannot work: every dashboard is told, also one opened
// later, until a change mends or removes it, whether it was held back or started anyway.
TEST_F(SettingsProgram, ASectionThatCannotWorkStandsUntilAChangeMendsIt) {
    config_.mevo["0"] = {.name = "Mevo", .track_pct = 1e300};
    config_.mevo["1"] = {.name = "Other", .track_pct = -1};
    config_.webserver["0"].name = "Web\x01Server";
    launch();
    const auto actors_alerted = [&] {
        std::vector<std::string> actors;
        for (const auto& alert : alerts_on_connecting())
            actors.push_back(alert.substr(0, alert.find(R"(","event")")));
        std::sort(actors.begin(), actors.end());
        return actors;
    };
    EXPECT_EQ(actors_alerted(), (std::vector<std::string>{R"({"actor":"mevo.0)", R"({"actor":"mevo.1)",
                                                          R"({"actor":"webserver.0)"}));

    // Mended: started, and no longer alerted.
    auto posted = live_config();
    posted.mevo["0"].track_pct = 80;
    ASSERT_EQ(wrenfold::testing::post_json(port_, "/api/settings?scope=mevo.0", config::to_json(posted)).status, 200);
    EXPECT_TRUE(eventually([&] { return program_->logged("starting new actor 'mevo.0'"); })) << program_->all();
    // Removed, and the web server's name mended without a restart.
    posted = live_config();
    posted.mevo.erase("1");
    ASSERT_EQ(wrenfold::testing::post_json(port_, "/api/settings?scope=mevo.1", config::to_json(posted)).status, 200);
    posted.webserver["0"].name = "Web Server";
    ASSERT_EQ(wrenfold::testing::post_json(port_, "/api/settings?scope=webserver.0", config::to_json(posted)).status, 200);
    // The web server learns of the change from the bus, a moment after the answer.
    EXPECT_TRUE(eventually([&] { return actors_alerted().empty(); }, 10s));
    EXPECT_FALSE(program_->logged("restarting 'webserver.0'"));
}

// Another program holds the Open Connect server's port: every dashboard is told, also one
// opened between two attempts, and the status names the error, until a bind succeeds.
TEST_F(SettingsProgram, AServerThatCannotBindStandsUntilItBinds) {
    std::optional<net::TcpListener> holder;
    {
        auto bound = net::TcpListener::bind(*net::SocketAddr::parse(address(oc_port_)));
        ASSERT_TRUE(bound);
        holder.emplace(std::move(*bound));
    }
    launch();
    const std::string failed = "OpenConnect server could not bind " + address(oc_port_) + ": ";
    ASSERT_TRUE(eventually([&] { return program_->logged("openconnect server: bind " + address(oc_port_) + " failed"); }))
        << program_->all();

    // The replay's, and the next attempt's when it fails while the dashboard reads.
    const auto alerts = alerts_on_connecting();
    ASSERT_FALSE(alerts.empty());
    for (const auto& alert : alerts)
        EXPECT_NE(alert.find(R"({"actor":"openconnect_server.0","event":{"kind":"alert","severity":"error","message":")" +
                             failed),
                  std::string::npos)
            << alert;
    auto status = status_of("openconnect_server.0");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, event::ActorStatus::Starting);
    EXPECT_NE(status->telemetry["error"], "");
    EXPECT_NE(alerts[0].find(status->telemetry["error"]), std::string::npos);

    holder.reset();
    ASSERT_TRUE(eventually([&] {
        status = status_of("openconnect_server.0");
        return status && status->status == event::ActorStatus::Disconnected;
    }, 20s)) << program_->all();
    EXPECT_EQ(status->telemetry["error"], "");
    EXPECT_TRUE(alerts_on_connecting().empty());
}

// A client that said it was ready and left: the server shows no client and nothing ready, in
// the status table and to a dashboard opened afterwards.
TEST_F(SettingsProgram, AClientThatLeftLeavesNothingSet) {
    launch();
    ASSERT_TRUE(eventually([&] { return program_->logged("openconnect server: listening on " + address(oc_port_)); }));
    {
        auto client = Socket::connect(oc_port_);
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(client.send_all(kShot7));
        ASSERT_TRUE(client.read_until("}", std::chrono::steady_clock::now() + 10s));
        auto status = status_of("openconnect_server.0");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->status, event::ActorStatus::Connected);
        EXPECT_EQ(status->telemetry["ready"], "true");
    }
    std::optional<wrenfold::api::ActorStatusResponse> status;
    ASSERT_TRUE(eventually([&] {
        status = status_of("openconnect_server.0");
        return status && status->status == event::ActorStatus::Disconnected;
    })) << program_->all();
    EXPECT_EQ(status->telemetry["ready"], "false");
    EXPECT_EQ(status->telemetry["ball_detected"], "");
    EXPECT_EQ(status->telemetry["peer"], "");
    EXPECT_EQ(status->telemetry["bind"], address(oc_port_));

    // A dashboard opened now is told the same: the last telemetry it is replayed is not ready.
    auto late = wrenfold::testing::started_dashboard(port_, "late");
    ASSERT_TRUE(late);
    std::string telemetry;
    for (std::string frame; !(frame = late->read_text(700ms)).empty();)
        if (frame.starts_with(R"({"actor":"openconnect_server.0")") &&
            frame.find(R"("kind":"device_telemetry")") != std::string::npos)
            telemetry = frame;
    EXPECT_NE(telemetry.find(R"("ready":"false")"), std::string::npos) << telemetry;
}

}  // namespace
