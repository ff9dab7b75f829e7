// The real program, headless, with a temporary configuration, against real clients.

#include "app/src/runtime/state/mod.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "model/src/api.hpp"
#include "model/src/config/json_form.hpp"
#include "ui/tests/web_client.hpp"

extern char** environ;

namespace {

using namespace wrenfold;
using namespace std::chrono_literals;
using wrenfold::testing::Socket;
using wrenfold::testing::WsClient;
using wrenfold::testing::eventually;
using wrenfold::testing::Program;




class WebProgram : public wrenfold::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        port_ = wrenfold::testing::free_port();
        config_.webserver["0"] = config::WebserverSection{"Web Server", bind()};
        config_.mock_monitor["0"] = config::MockMonitorSection{"Mock"};
    }
    std::string bind(std::uint16_t port = 0) const { return "127.0.0.1:" + std::to_string(port ? port : port_); }
    std::filesystem::path config_path() const { return dir_ / "config.toml"; }

    void launch() {
        ASSERT_TRUE(state::store::save_to(config_path(), config_));
        program_.emplace(dir_, Program::headless(config_path()));
        ASSERT_TRUE(eventually([&] { return program_->logged("web server listening on " + bind()); }))
            << program_->all();
    }

    config::WrenfoldConfig live_config() {
        auto r = wrenfold::testing::get(port_, "/api/settings");
        return *config::read_json(r.body);
    }

    std::uint16_t port_ = 0;
    config::WrenfoldConfig config_;
    std::optional<Program> program_;
};

TEST_F(WebProgram, StatusModeAndWebSocket) {
    launch();
    std::optional<api::StatusResponse> status;
    ASSERT_TRUE(eventually([&] {
        auto r = api::read_status(wrenfold::testing::get(port_, "/api/status").body);
        if (!r || !r->actors.contains("webserver.0")) return false;
        status = *r;
        return status->actors.at("webserver.0").status == event::ActorStatus::Connected;
    }));
    const auto& web = status->actors.at("webserver.0");
    EXPECT_EQ(web.name, "Web Server");
    for (const char* key : {"bind", "requests", "websockets"}) EXPECT_TRUE(web.telemetry.contains(key)) << key;
    EXPECT_EQ(status->actors.at("mock_monitor.0").name, "Mock");

    auto client = WsClient::connect(port_);
    ASSERT_TRUE(client);
    client->send_text(R"({"kind":"start","name":"e2e","version":["0.1.0"]})");
    EXPECT_NE(client->read_text().find(R"("kind":"init")"), std::string::npos);
    auto r = wrenfold::testing::post_json(port_, "/api/mode", R"({"mode":"chipping"})");
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, "");
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!seen && std::chrono::steady_clock::now() < deadline)
        seen = client->read_text(2s) == R"({"actor":"web","event":{"kind":"set_detection_mode","mode":"chipping"}})";
    EXPECT_TRUE(seen);
    EXPECT_TRUE(eventually([&] {
        return wrenfold::testing::get(port_, "/api/status").body.find(R"("mode":"chipping")") != std::string::npos;
    }, 1s));
}

TEST_F(WebProgram, TakenPortIsRetried) {
    auto blocker = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ASSERT_EQ(::bind(blocker.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker.fd(), 1), 0);
    ASSERT_TRUE(state::store::save_to(config_path(), config_));
    program_.emplace(dir_, Program::headless(config_path()));
    EXPECT_TRUE(eventually([&] {
        return program_->logged("web server: failed to bind " + bind() +
                                ": Address already in use (os error 98), retrying in 3s");
    })) << program_->all();
    blocker.reset();
    EXPECT_TRUE(eventually([&] { return program_->logged("web server listening on " + bind()); }, 5s)) << program_->all();
    program_->signal(SIGINT);
    EXPECT_EQ(program_->wait_exit(5s), 0);
}

TEST_F(WebProgram, SettingsThroughTheSystemActor) {
    launch();
    // scoped upsert of a new section: started, so nothing restarted or stopped
    auto posted = live_config();
    posted.mock_monitor["1"] = config::MockMonitorSection{"Second"};
    posted.mock_monitor["2"] = config::MockMonitorSection{"Third"};
    auto body = config::to_json(posted);
    for (const char* scope : {"mock_monitor.1", "mock_monitor.2"}) {
        auto r = wrenfold::testing::post_json(port_, std::string("/api/settings?scope=") + scope, body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{}");
    }
    EXPECT_EQ(state::store::load(config_path()).mock_monitor.size(), 3u);

    // two removals posted together each get their own outcome
    auto first = std::async(std::launch::async, [&] {
        return wrenfold::testing::post_json(port_, "/api/settings?scope=mock_monitor.1", "{}");
    });
    auto second = std::async(std::launch::async, [&] {
        return wrenfold::testing::post_json(port_, "/api/settings?scope=mock_monitor.2", "{}");
    });
    EXPECT_EQ(first.get().body, R"({"stopped":["mock_monitor.1"]})");
    EXPECT_EQ(second.get().body, R"({"stopped":["mock_monitor.2"]})");

    // a foreign page cannot change anything
    auto without_mock = live_config();
    without_mock.mock_monitor.clear();
    auto foreign = wrenfold::testing::post_json(port_, "/api/settings", config::to_json(without_mock),
                                                {{"Origin", "http://elsewhere.example"}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(state::store::load(config_path()).mock_monitor.size(), 1u);

    // a full replace stops what it leaves out and rewrites the file
    auto replaced = wrenfold::testing::post_json(port_, "/api/settings", config::to_json(without_mock));
    EXPECT_EQ(replaced.status, 200);
    EXPECT_EQ(replaced.body, R"({"stopped":["mock_monitor.0"]})");
    EXPECT_TRUE(state::store::load(config_path()).mock_monitor.empty());
}

TEST_F(WebProgram, RestartOnANewPortAnswersOnTheOldConnection) {
    launch();
    const auto new_port = wrenfold::testing::free_port();
    auto posted = live_config();
    posted.webserver["0"].bind = bind(new_port);
    auto r = wrenfold::testing::post_json(port_, "/api/settings?scope=webserver.0", config::to_json(posted));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"restarted":["webserver.0"]})");
    EXPECT_TRUE(eventually([&] { return wrenfold::testing::get(new_port, "/api/status").status == 200; }));
    EXPECT_FALSE(Socket::connect(port_).valid());
    EXPECT_EQ(state::store::load(config_path()).webserver.at("0").bind, bind(new_port));
}

// The request that restarts its own server is answered by the old one, which does not hold
// up the restart: the old listener is closed before the new one binds the same port.
TEST_F(WebProgram, RestartOnTheSamePortAnswersAndBindsAtOnce) {
    launch();
    auto posted = live_config();
    posted.webserver["0"].bind = "0.0.0.0:" + std::to_string(port_);
    auto r = wrenfold::testing::post_json(port_, "/api/settings?scope=webserver.0", config::to_json(posted));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"restarted":["webserver.0"]})");
    EXPECT_TRUE(eventually([&] { return program_->logged("web server listening on 0.0.0.0:" + std::to_string(port_)); }))
        << program_->all();
    EXPECT_EQ(wrenfold::testing::get(port_, "/api/status").status, 200);
    EXPECT_FALSE(program_->logged("web server: failed to bind")) << program_->all();
    EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
    program_->signal(SIGINT);
    EXPECT_EQ(program_->wait_exit(5s), 0) << program_->all();
    EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
}

TEST_F(WebProgram, InterruptWithOpenClientsExitsQuickly) {
    launch();
    auto session = WsClient::connect(port_);
    ASSERT_TRUE(session);
    session->send_text(R"({"kind":"start","version":["0.1.0"]})");
    ASSERT_FALSE(session->read_text().empty());
    auto pending = WsClient::connect(port_);
    auto idle = Socket::connect(port_);
    auto kept = Socket::connect(port_);
    kept.send_all(wrenfold::testing::build_request("GET", "/api/status", port_, {}, "", false));
    EXPECT_EQ(wrenfold::testing::read_response(kept).status, 200);
    const auto at = std::chrono::steady_clock::now();
    program_->signal(SIGINT);
    EXPECT_EQ(program_->wait_exit(2s), 0) << program_->all();
    EXPECT_LT(std::chrono::steady_clock::now() - at, 2s);
}

// Settings that cannot work are refused with the path of the value, before the file is
// touched or any actor is stopped or restarted.
TEST_F(WebProgram, SettingsThatCannotWorkAreRefusedBeforeAnythingHappens) {
    launch();
    const auto file = slurp(config_path());
    struct Case {
        const char* scope;  // nullptr: the whole configuration
        std::function<void(config::WrenfoldConfig&)> change;
        const char* path;
    };
    using D = orvane::units::Distance;
    const Case cases[] = {
        {nullptr, [&](auto& c) { c.webserver["0"].bind = bind() + "x"; }, "webserver.0.bind"},
        {"webserver.0", [&](auto& c) { c.webserver["0"].bind = bind() + "x"; }, "webserver.0.bind"},
        {"mevo.0", [](auto& c) { c.mevo["0"].address = "999.1.1.1:99999"; }, "mevo.0.address"},
        {nullptr, [](auto& c) { c.mevo["0"].address = "localhost:80"; }, "mevo.0.address"},
        {"mevo.0", [](auto& c) { c.mevo["0"].address = ""; }, "mevo.0.address"},
        {"mevo.0", [](auto& c) { c.mevo["0"].tee_height = D::Feet(std::nan("")); }, "mevo.0.tee_height"},
        {nullptr, [](auto& c) { c.mevo["0"].range = D::Feet(-10); }, "mevo.0.range"},
        {"mevo.0", [](auto& c) { c.mevo["0"].range = D::Meters(HUGE_VAL); }, "mevo.0.range"},
        {"mevo.0", [](auto& c) { c.mevo["0"].surface_height = D::Meters(1e30); }, "mevo.0.surface_height"},
        {"mevo.0", [](auto& c) { c.mevo["0"].track_pct = -5; }, "mevo.0.track_pct"},
        {nullptr, [](auto& c) { c.mevo["0"].track_pct = 1e300; }, "mevo.0.track_pct"},
        {"r10.0", [](auto& c) { c.r10["0"].range = D::Yards(-1); }, "r10.0.range"},
        {nullptr, [](auto& c) { c.r10["0"].range = D::Yards(1e40); }, "r10.0.range"},
        {"square.0", [](auto& c) { c.square["0"].address = "ZZ:ZZ:ZZ:ZZ:ZZ:ZZ"; }, "square.0.address"},
        {"square.0", [](auto& c) { c.square["0"].address = "AA:BB"; }, "square.0.address"},
        {nullptr, [](auto& c) { c.square["0"].address = "AA:BB:CC:DD:EE:FF\nx"; }, "square.0.address"},
        {"square.0", [](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = config::CalibrationMap{{"DR", -1e308}}; },
         "square.0.dot_bottom_to_face_centre_mm.DR"},
        {nullptr, [](auto& c) { c.mock_monitor[""] = {"Mock"}; }, "mock_monitor"},
        {"mock_monitor.%5D", [](auto& c) { c.mock_monitor["]"] = {"Mock"}; }, "mock_monitor"},
        {nullptr, [](auto& c) { c.mock_monitor["a\nb"] = {"Mock"}; }, "mock_monitor"},
        {nullptr, [](auto& c) { c.mock_monitor["[x"] = {"Mock"}; }, "mock_monitor"},
        {"mock_monitor.0", [](auto& c) { c.mock_monitor["0"].name = std::string(1'500'000, 'n'); }, "mock_monitor.0.name"},
        {nullptr, [](auto& c) { c.chipping_clubs.assign(10'000, game_state::Club::SandWedge); }, "chipping_clubs"},
    };
    for (const auto& [scope, change, path] : cases) {
        auto posted = live_config();
        change(posted);
        const std::string target = scope ? std::string("/api/settings?scope=") + scope : "/api/settings";
        const auto r = wrenfold::testing::post_json(port_, target, config::to_json(posted));
        EXPECT_EQ(r.status, 422) << path;
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize the JSON body into the target type: " + std::string(path) +
                                       ": invalid "))
            << r.body.substr(0, 200);
        EXPECT_EQ(slurp(config_path()), file) << path;
    }
    EXPECT_FALSE(program_->logged("config reload")) << program_->all();
    EXPECT_FALSE(program_->logged("config update refused")) << "the system actor never saw a command";

    // What works still goes through.
    auto posted = live_config();
    posted.mock_monitor["1"] = {"Second"};
    const auto r = wrenfold::testing::post_json(port_, "/api/settings?scope=mock_monitor.1", config::to_json(posted));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(state::store::load(config_path()).mock_monitor.size(), 2u);
}

// A section of the file that cannot work is not started: a warning, and an alert that a
// dashboard connecting later still receives; the rest starts. The web server starts whatever
// else is wrong with it, so that the settings can be fixed.
TEST_F(WebProgram, UnusableSectionsAtLoadAreAlertedAndTheRestStarts) {
    config_.mevo["0"] = {.name = "Mevo", .track_pct = 1e300};
    ASSERT_EQ(config_.webserver.size(), 1u);
    config_.webserver.begin()->second.name = "Web\x01Server";
    config_.gspro["0"] = {.name = "GSPro", .address = "gspro:921"};
    launch();
    EXPECT_TRUE(eventually([&] { return program_->logged("starting actor 'mock_monitor.0' (Mock)"); }));
    EXPECT_TRUE(program_->logged("section 'mevo.0' not started: track_pct: invalid value: floating point `1e+300`, "
                                 "expected a percentage from 0 to 100"))
        << program_->all();
    EXPECT_TRUE(program_->logged("integration 'gspro.0': invalid address 'gspro:921': invalid socket address syntax"));
    EXPECT_FALSE(program_->logged("starting actor 'mevo.0'"));
    EXPECT_FALSE(program_->logged("starting actor 'gspro.0'"));
    EXPECT_TRUE(program_->logged(fmt::format("starting actor 'webserver.{}' (Web\\u{{1}}Server)",
                                             config_.webserver.begin()->first)))
        << program_->all();

    auto client = WsClient::connect(port_);
    ASSERT_TRUE(client);
    client->send_text(R"({"kind":"start","name":"late","version":["0.1.0"]})");
    ASSERT_NE(client->read_text().find(R"("kind":"init")"), std::string::npos);
    std::vector<std::string> alerts;
    for (std::string frame; alerts.size() < 3 && !(frame = client->read_text(2s)).empty();)
        if (frame.find(R"("kind":"alert")") != std::string::npos) alerts.push_back(frame);
    std::sort(alerts.begin(), alerts.end());
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_NE(alerts[2].find("; started so that the settings can be fixed"), std::string::npos) << alerts[2];
    EXPECT_EQ(alerts[0],
              R"({"actor":"gspro.0","event":{"kind":"alert","severity":"error","message":"section 'gspro.0' not started: )"
              R"(address: invalid value: string \"gspro:921\", expected an IP address and port, such as 127.0.0.1:921"}})");
    EXPECT_NE(alerts[1].find(R"({"actor":"mevo.0","event":{"kind":"alert","severity":"error","message":"section 'mevo.0' not started: track_pct)"),
              std::string::npos)
        << alerts[1];
}

}  // namespace
