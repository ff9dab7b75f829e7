// The real program, headless, with a temporary configuration, against real clients.

#include "app/src/runtime/state/mod.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "model/src/api.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/message.hpp"
#include "model/src/message/events_json.hpp"
#include "testing/ports.hpp"
#include "ui/tests/web_client.hpp"

extern char** environ;

namespace {

using namespace wrenfold;
using namespace std::chrono_literals;
using wrenfold::testing::Socket;
using wrenfold::testing::WsClient;
using wrenfold::testing::eventually;
using wrenfold::testing::Program;




// Runs the real program against a configuration kept in config_. A test that needs other sections
// changes config_ before launch(), since that is when it is written to disk. After that the
// program's own copy counts: it is read back with live_config() and changed by posting to
// /api/settings.
class WebProgram : public wrenfold::testing::TempDirTest {
protected:
    // The port has to be picked before bind() is used for the section below, because bind()
    // without an argument falls back to port_. The two sections made here are what tests later
    // count on, such as a mock_monitor size of 3 after two are added.
    void SetUp() override {
        TempDirTest::SetUp();
        port_ = wrenfold::testing::free_port();
        config_.webserver["0"] = config::WebserverSection{"Web Server", bind()};
        config_.mock_monitor["0"] = config::MockMonitorSection{"Mock"};
    }
    // Zero stands for the fixture's own port, so bind() gives the address the program starts on
    // and bind(new_port) any other. The same text serves as the configured value and as the tail
    // of the expected log lines, which must match it exactly.
    std::string bind(std::uint16_t port = 0) const { return "127.0.0.1:" + std::to_string(port ? port : port_); }
    std::filesystem::path config_path() const { return dir_ / "config.toml"; }

    // Saves config_ as it stands and starts on it. An ASSERT that fails in here leaves this helper
    // but not the calling test, as GoogleTest does with any called function.
    void launch() {
        ASSERT_TRUE(state::store::save_to(config_path(), config_));
        run_program();
    }
    // On a file written by hand, byte for byte.
    void launch_written(const std::string& text) {
        spit(config_path(), text);
        run_program();
    }
    // Returns once the log shows the web server listening on the fixture's address, so tests can
    // send requests straight away. A hand-written file must therefore bind its web server to
    // bind(), or the wait runs out after kPatience.
    void run_program() {
        program_.emplace(dir_, Program::headless(config_path()));
        ASSERT_TRUE(eventually([&] { return program_->logged("web server listening on " + bind()); }))
            << program_->all();
    }

    // Fetches the configuration over HTTP from the program, which must already be listening on
    // port_. Tests change the copy and post it back whole, leaving it to the scope in the query to
    // say which section the post is about.
    config::WrenfoldConfig live_config() {
        auto r = wrenfold::testing::get(port_, "/api/settings");
        return *config::read_json(r.body);
    }

    std::uint16_t port_ = 0;
    config::WrenfoldConfig config_;
    // Empty until run_program(), because the configuration file has to exist before the program is
    // started on it.
    std::optional<Program> program_;
};

// Follows one mode change by both routes a client has: the event pushed over the WebSocket and the
// state polled from /api/status.
TEST_F(WebProgram, StatusModeAndWebSocket) {
    launch();
    std::optional<wrenfold::api::StatusResponse> status;
    // The listening line in the log does not promise that the actor's status can be read yet, so
    // the test polls until webserver.0 is present and Connected. The reply that satisfied the poll
    // stays in `status` for the checks below.
    ASSERT_TRUE(eventually([&] {
        auto r = wrenfold::api::read_status(wrenfold::testing::get(port_, "/api/status").body);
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
    // The client opens the session with a start message and the server answers with init. Reading
    // that frame first leaves only later events for the loop below.
    client->send_text(R"({"kind":"start","name":"e2e","version":["0.1.0"]})");
    EXPECT_NE(client->read_text().find(R"("kind":"init")"), std::string::npos);
    // 202 with an empty body says only that the request was accepted. That the mode really changed
    // is shown afterwards, by the event and by the status.
    auto r = wrenfold::testing::post_json(port_, "/api/mode", R"({"mode":"chipping"})");
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, "");
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Other actors' events may arrive in between, so frames are read and dropped until the exact
    // text turns up. One read can wait 2 s, so the loop may end up to 2 s after its deadline.
    while (!seen && std::chrono::steady_clock::now() < deadline)
        seen = client->read_text(2s) == R"({"actor":"web","event":{"kind":"set_detection_mode","mode":"chipping"}})";
    EXPECT_TRUE(seen);
    EXPECT_TRUE(eventually([&] {
        return wrenfold::testing::get(port_, "/api/status").body.find(R"("mode":"chipping")") != std::string::npos;
    }, 1s));
}

// Holds the port with a foreign listener while the program starts, then frees it and expects the
// program to take it without being restarted.
TEST_F(WebProgram, TakenPortIsRetried) {
    auto blocker = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ASSERT_EQ(::bind(blocker.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker.fd(), 1), 0);
    // Started by hand rather than with launch(), which would wait for a listening line that cannot
    // come while the blocker has the port.
    ASSERT_TRUE(state::store::save_to(config_path(), config_));
    program_.emplace(dir_, Program::headless(config_path()));
    EXPECT_TRUE(eventually([&] {
        return program_->logged("web server: failed to bind " + bind() +
                                ": Address already in use (os error 98), retrying in 3s");
    })) << program_->all();
    blocker.reset();
    // The log announces a retry every 3 s, so 5 s leaves room for one full interval after the port
    // is freed and for the bind itself.
    EXPECT_TRUE(eventually([&] { return program_->logged("web server listening on " + bind()); }, 5s)) << program_->all();
    program_->signal(SIGINT);
    EXPECT_EQ(program_->wait_exit(5s), 0);
}

// Takes the settings through one sequence in which each step builds on the file the last one left:
// mock_monitor holds 1 section, then 3 after two additions, 1 after two removals, still 1 after a
// refused post, and 0 after the full replace.
TEST_F(WebProgram, SettingsThroughTheSystemActor) {
    launch();
    // scoped upsert of a new section: started, so nothing restarted or stopped
    auto posted = live_config();
    posted.mock_monitor["1"] = config::MockMonitorSection{"Second"};
    posted.mock_monitor["2"] = config::MockMonitorSection{"Third"};
    // Both new sections are in this one body, which is posted twice; the scope names which of them
    // each post is for.
    auto body = config::to_json(posted);
    for (const char* scope : {"mock_monitor.1", "mock_monitor.2"}) {
        auto r = wrenfold::testing::post_json(port_, std::string("/api/settings?scope=") + scope, body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{}");
    }
    EXPECT_EQ(state::store::load(config_path()).mock_monitor.size(), 3u);

    // two removals posted together each get their own outcome
    auto first = std::async(std::launch::async, [&] {
        // An empty object holds no mock_monitor.1, and a scoped post whose body lacks the named
        // section removes it. The two posts run on threads of their own so that they can overlap,
        // and each reply must name its own section and not the other's.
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
    // The body is one that would be accepted: the same one is posted again below without the
    // Origin header and gets 200. So the 403 can come only from the header.
    auto foreign = wrenfold::testing::post_json(port_, "/api/settings", config::to_json(without_mock),
                                                {{"Origin", "http://elsewhere.example"}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(state::store::load(config_path()).mock_monitor.size(), 1u);

    // a full replace stops what it leaves out and rewrites the file
    auto replaced = wrenfold::testing::post_json(port_, "/api/settings", config::to_json(without_mock));
    // Without a scope the body replaces the whole configuration, so mock_monitor.0, which it
    // leaves out, is stopped. The web server is in the body unchanged and is not listed as
    // restarted.
    EXPECT_EQ(replaced.status, 200);
    EXPECT_EQ(replaced.body, R"({"stopped":["mock_monitor.0"]})");
    EXPECT_TRUE(state::store::load(config_path()).mock_monitor.empty());
}

// Moves the web server to another port through the very server being moved. The reply must still
// arrive on the connection to the old port, and the old port must refuse connections once the new
// one answers.
TEST_F(WebProgram, RestartOnANewPortAnswersOnTheOldConnection) {
    launch();
    const auto new_port = wrenfold::testing::free_port();
    auto posted = live_config();
    posted.webserver["0"].bind = bind(new_port);
    auto r = wrenfold::testing::post_json(port_, "/api/settings?scope=webserver.0", config::to_json(posted));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"restarted":["webserver.0"]})");
    // The reply may come before the new listener is up, so the new port is polled. Only after it
    // has answered is the old port expected to be closed.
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
    // Looked for again because the shutdown ends actors too and could log the line after the check
    // above.
    EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
}

// Has clients open at four stages when the signal comes: a started WebSocket session, a WebSocket
// that never sent its start message, a connection that sent nothing, and one kept open after an
// answered request. None of them may hold the program up.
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
    // One setting that cannot work: `change` spoils a copy of the live configuration, and `path`
    // is what the reply must name.
    struct Case {
        const char* scope;  // nullptr: the whole configuration
        std::function<void(config::WrenfoldConfig&)> change;
        const char* path;
    };
    using D = orvane::units::Distance;
    // The rows mix scoped and whole posts, so that both ways in are checked. A bad value is named
    // down to its own key, as in square.0.dot_bottom_to_face_centre_mm.DR; a bad key is named by
    // the table that holds it, as in mock_monitor. %5D is the URL form of the key ]. The explicit
    // length 3 keeps the NUL in the key "DR\0", which would otherwise end the string at DR.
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
        {"square.0", [](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = config::CalibrationMap{{"", 15}}; },
         "square.0.dot_bottom_to_face_centre_mm"},
        {nullptr, [](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = config::CalibrationMap{{std::string("DR\0", 3), 15}}; },
         "square.0.dot_bottom_to_face_centre_mm"},
        {nullptr, [](auto& c) { c.mock_monitor[""] = {"Mock"}; }, "mock_monitor"},
        {"mock_monitor.%5D", [](auto& c) { c.mock_monitor["]"] = {"Mock"}; }, "mock_monitor"},
        {nullptr, [](auto& c) { c.mock_monitor["a\nb"] = {"Mock"}; }, "mock_monitor"},
        {nullptr, [](auto& c) { c.mock_monitor["[x"] = {"Mock"}; }, "mock_monitor"},
        {"mock_monitor.0", [](auto& c) { c.mock_monitor["0"].name = std::string(1'500'000, 'n'); }, "mock_monitor.0.name"},
        {nullptr, [](auto& c) { c.chipping_clubs.assign(10'000, game_state::Club::SandWedge); }, "chipping_clubs"},
    };
    for (const auto& [scope, change, path] : cases) {
        // Each case starts from a fresh copy, so that the path reported belongs to this row's
        // change and not to one left over from an earlier row.
        auto posted = live_config();
        change(posted);
        const std::string target = scope ? std::string("/api/settings?scope=") + scope : "/api/settings";
        const auto r = wrenfold::testing::post_json(port_, target, config::to_json(posted));
        EXPECT_EQ(r.status, 422) << path;
        // The match stops after "invalid ", which leaves the wording of each reason free; the path
        // before it must be exact.
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize the JSON body into the target type: " + std::string(path) +
                                       ": invalid "))
            << r.body.substr(0, 200);
        // Comparing bytes rather than parsed settings also catches a file that was rewritten with
        // the same content.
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

// A log line forged inside a calibration key: refused before the file is touched, and only
// ever logged escaped.
TEST_F(WebProgram, CalibrationKeysCannotForgeLogLines) {
    launch();
    const auto file = slurp(config_path());
    // Shaped like a whole log line. Placed after a newline inside a key, it would stand in the log
    // as an entry of its own if the key were written raw.
    const std::string forged = "2024-01-01T00:00:00.000000Z error wrenfold: forged";
    for (const char* scope : {"square.0", static_cast<const char*>(nullptr)}) {
        auto posted = live_config();
        posted.square["0"] = {.name = "Omni",
                              .dot_bottom_to_face_centre_mm = config::CalibrationMap{{"DR", 15}, {"7I\n" + forged, 19}}};
        const std::string target = scope ? std::string("/api/settings?scope=") + scope : "/api/settings";
        const auto r = wrenfold::testing::post_json(port_, target, config::to_json(posted));
        EXPECT_EQ(r.status, 422);
        // The body must show the newline as a backslash and an n, which is why the backslash is
        // doubled in this literal.
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize the JSON body into the target type: "
                                       "square.0.dot_bottom_to_face_centre_mm: invalid value: string \"7I\\n2024-01-01T"))
            << r.body;
        EXPECT_EQ(slurp(config_path()), file);
    }
    EXPECT_TRUE(eventually([&] { return program_->logged("config update: refused: square.0.dot_bottom_to_face_centre_mm"); }))
        << program_->all();
    // Searches for a real newline followed by the forged text; the escaped form has a backslash
    // and an n there and does not match.
    EXPECT_FALSE(program_->logged("\n" + forged)) << program_->all();
    EXPECT_FALSE(program_->logged("config reload")) << program_->all();
}

// A hand-edited file can hold any key: it starts with its keys escaped in every line, at start
// and at each later post.
TEST_F(WebProgram, CalibrationKeysOfAHandWrittenFileAreLoggedEscaped) {
    const std::string forged = "2024-01-01T00:00:00.000000Z error wrenfold: forged";
    // In the file the key contains the two characters \n inside a quoted TOML key, which the
    // parser turns into a real newline. The program thus holds the same kind of key that a post is
    // refused for.
    launch_written("[webserver.0]\nname = \"Web Server\"\nbind = \"" + bind() +
                   "\"\n\n"
                   "[square.0]\nname = \"Omni\"\n\n"
                   "[square.0.dot_bottom_to_face_centre_mm]\n"
                   "\"7I\\n" + forged + "\" = 19.0\n"
                   "XX = 5.0\n");
    const auto unknown = [](const std::string& key) {
        return "square: unknown club '" + key + "' in dot_bottom_to_face_centre_mm, ignoring";
    };
    // Checked without waiting: these lines must already be in the log when the web server reports
    // that it is listening.
    EXPECT_TRUE(program_->logged(unknown("7I\\n" + forged))) << program_->all();
    EXPECT_TRUE(program_->logged(unknown("XX")));
    // Such a key cannot be saved, but a file that holds one still starts its Square.
    EXPECT_TRUE(program_->logged("starting actor 'square.0'")) << program_->all();
    EXPECT_FALSE(program_->logged("section 'square.0' not started")) << program_->all();

    // A post resolves every section again.
    const auto count = [&](const std::string& text) {
        // Counts in one snapshot of the log, since the log can grow between calls.
        const auto all = program_->all();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    };
    // The start has already logged the line once or more, so its presence proves nothing after the
    // post. Only a higher count shows that the sections were resolved again.
    const auto before = count(unknown("XX"));
    auto posted = live_config();
    posted.mock_monitor["1"] = {"Mock"};
    EXPECT_EQ(wrenfold::testing::post_json(port_, "/api/settings?scope=mock_monitor.1", config::to_json(posted)).status,
              200);
    EXPECT_TRUE(eventually([&] { return count(unknown("XX")) > before; })) << program_->all();
    // One occurrence comes from the start, so more than one means the post logged the key escaped
    // as well.
    EXPECT_GT(count(unknown("7I\\n" + forged)), 1u);
    EXPECT_FALSE(program_->logged("\n" + forged)) << program_->all();
}

// A scoped post that removes a section the file does not hold changes nothing: the file keeps
// its bytes, comments included, and nothing is restarted.
TEST_F(WebProgram, RemovingAnAbsentSectionLeavesTheFileAlone) {
    // Comments, blank lines and spacing are there to be lost if the program wrote the file out
    // anew, even with equal settings.
    const std::string text = "# kept as written\n"
                             "default_units = \"metric\"  # metres here\n\n"
                             "[webserver.0]\nname = \"Web Server\"\nbind = \"" + bind() + "\"  # this computer\n\n"
                             "# the simulated monitor\n[mock_monitor.0]\nname = \"Mock\"\n";
    launch_written(text);
    // An absent section is removed in two ways: here with a full configuration that has no mevo.7,
    // below with an empty object. Both must change nothing.
    auto r = wrenfold::testing::post_json(port_, "/api/settings?scope=mevo.7", config::to_json(live_config()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    r = wrenfold::testing::post_json(port_, "/api/settings?scope=mock_monitor.7", "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(slurp(config_path()), text);
    EXPECT_FALSE(program_->logged("config reload")) << program_->all();
    const auto status = wrenfold::api::read_status(wrenfold::testing::get(port_, "/api/status").body);
    EXPECT_EQ(status->actors.count("mock_monitor.0"), 1u);
}

// A section of the file that cannot work is not started: a warning, and an alert that a
// dashboard connecting later still receives; the rest starts. The web server starts whatever
// else is wrong with it, so that the settings can be fixed.
TEST_F(WebProgram, UnusableSectionsAtLoadAreAlertedAndTheRestStarts) {
    config_.mevo["0"] = {.name = "Mevo", .track_pct = 1e300};
    // The web server is reached through begin() below, which stands for "the web server" only
    // while there is exactly one.
    ASSERT_EQ(config_.webserver.size(), 1u);
    // A control character in the name is the fault that does not stop the web server from
    // starting. The hex escape ends at 01 because S is not a hex digit.
    config_.webserver.begin()->second.name = "Web\x01Server";
    config_.gspro["0"] = {.name = "GSPro", .address = "gspro:921"};
    launch();
    EXPECT_TRUE(eventually([&] { return program_->logged("starting actor 'mock_monitor.0' (Mock)"); }));
    EXPECT_TRUE(program_->logged("section 'mevo.0' not started: track_pct: invalid value: floating point `1e+300`, "
                                 "expected a percentage from 0 to 100"))
        << program_->all();
    EXPECT_TRUE(program_->logged("integration 'gspro.0': invalid address 'gspro:921': invalid socket address syntax"));
    // The line for mock_monitor.0 has been waited for above, and these two are expected to be
    // missing from the same log.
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
    // Takes frames until three alerts are in or a read brings nothing for 2 s. Other kinds of
    // frame are skipped, so their number and place do not matter.
    for (std::string frame; alerts.size() < 3 && !(frame = client->read_text(2s)).empty();)
        if (frame.find(R"("kind":"alert")") != std::string::npos) alerts.push_back(frame);
    // The alerts may arrive in any order. Sorted as text they go by the actor name near their
    // start: gspro.0, mevo.0, then webserver.0, which gives the indices used below.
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

// A connection from `source` to 127.0.0.1:`port`, or none when it is not made within `wait`
// (the kernel resends a dropped connection request after 1 s, 3 s, 7 s, ...).
Socket connect_within(const std::string& source, std::uint16_t port, std::chrono::milliseconds wait) {
    // Non-blocking during the connect, so that poll() can limit the wait; the flag is cleared
    // again before the socket is returned, and callers get ordinary blocking reads and writes.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &addr.sin_addr);
    // The port is picked at the connect, among those free towards this server: thousands of
    // earlier connections wait out their close on the others.
    const int one = 1;
    ::setsockopt(socket.fd(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    // sin_port is still zero here, which leaves the choice of the local port to the kernel. The
    // same structure is then refilled with the destination.
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        pollfd p{socket.fd(), POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        // EINPROGRESS means the connect is under way; any other error is final. poll() returning 1
        // says only that the attempt has ended, well or badly, and SO_ERROR tells which. A return
        // of 0 means `wait` has passed.
        if (errno != EINPROGRESS || ::poll(&p, 1, static_cast<int>(wait.count())) != 1 ||
            ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return {};
    }
    ::fcntl(socket.fd(), F_SETFL, ::fcntl(socket.fd(), F_GETFL) & ~O_NONBLOCK);
    return socket;
}

// Connects from `source` and closes at once. A connection the server's backlog has no room
// for is given up after a moment instead of waiting a second for the kernel's retry, so that a
// loop of these keeps the server as busy as it can be.
bool knock(const std::string& source, std::uint16_t port) { return connect_within(source, port, 20ms).valid(); }

// An Open Connect client that connects and closes as fast as it can makes the server publish
// a status on every connection. A dashboard still gets a bounded stream, every shot and alert
// published meanwhile, and ends in the state the web server holds.
TEST_F(WebProgram, DashboardFollowsAStatusChurnAtABoundedRate) {
    constexpr std::size_t most_per_second = 200;
    const std::string server = "openconnect_server.0";
    // Leaves the web server and the Open Connect server as the only configured sections, so that
    // the traffic measured comes from the churn.
    config_.mock_monitor.clear();
    const auto oc_port = wrenfold::testing::free_port();
    const auto oc_bind = bind(oc_port);
    config_.openconnect_server["0"] = config::OpenConnectServerSection{"Uneekor", oc_bind};
    launch();
    ASSERT_TRUE(eventually([&] { return program_->logged("openconnect server: listening on " + oc_bind); }))
        << program_->all();
    // Gives nothing when the reply cannot be read or does not list the server, so callers can poll
    // it or assert on it.
    const auto status_of_server = [&] {
        auto status = wrenfold::api::read_status(wrenfold::testing::get(port_, "/api/status").body);
        return status && status->actors.contains(server) ? std::optional(status->actors.at(server)) : std::nullopt;
    };
    // The dashboard's view of the server: what it reads first, then every message applied as
    // the dashboard applies it.
    auto seen = status_of_server();
    ASSERT_TRUE(seen);

    auto dashboard = WsClient::connect(port_);
    ASSERT_TRUE(dashboard);
    dashboard->send_text(R"({"kind":"start","name":"t","version":["0.1.0"]})");
    ASSERT_NE(dashboard->read_text().find(R"("kind":"init")"), std::string::npos);
    struct Received {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };
    // Filled by the reader thread without a lock, so it may be read only after reader.join(). It
    // is declared before the thread so that it outlives it when the test leaves early.
    std::vector<Received> received;
    // Both threads are stopped and joined on every way out of the test.
    std::jthread reader([&](std::stop_token reading) {
        // The 500 ms limit lets the thread notice a stop request on a silent connection. Opcode 1
        // is a WebSocket text frame; others are not counted as messages.
        while (!reading.stop_requested())
            if (auto m = dashboard->read(500ms); m && m->opcode == 1)
                received.push_back({std::chrono::steady_clock::now(), std::move(m->payload)});
    });

    const auto churn_for = 4s;
    const auto began = std::chrono::steady_clock::now();
    // Counts only the knocks that got a connection, because one that was given up caused no status
    // to be published.
    std::atomic<std::uint64_t> churned{0};
    std::jthread churner([&](std::stop_token churning) {
        while (!churning.stop_requested()) churned += knock("127.0.0.2", oc_port) ? 1 : 0;
    });

    // Halfway through: a real shot from another host, and a client whose data cannot be
    // parsed (an alert).
    std::this_thread::sleep_for(churn_for / 2);
    constexpr std::string_view shot =
        R"({"DeviceID":"LM Pro","Units":"Yards","ShotNumber":7,"APIversion":"1",)"
        R"("BallData":{"Speed":150.25,"SpinAxis":0,"TotalSpin":3000,"BackSpin":2950,"SideSpin":-300.4,)"
        R"("HLA":-1.25,"VLA":12.5},)"
        R"("ClubData":{"Speed":101,"AngleOfAttack":-2.5,"FaceToTarget":1,"Lie":3,"Loft":14.5,"Path":2,)"
        R"("SpeedAtImpact":99,"VerticalFaceImpact":-3,"HorizontalFaceImpact":4.5,"ClosureRate":7},)"
        R"("ShotDataOptions":{"ContainsBallData":true,"ContainsClubData":true,"LaunchMonitorIsReady":true,)"
        R"("LaunchMonitorBallDetected":true,"IsHeartBeat":false}})";
    {
        // Another host gets in however fast the churn refills the server's listen queue.
        auto shooter = connect_within("127.0.0.3", oc_port, 10s);
        // The 10 s allow for the kernel's resends at 1 s, 3 s and 7 s, should the first request
        // find the listen queue full.
        ASSERT_TRUE(shooter.valid());
        ASSERT_TRUE(shooter.send_all(shot));
        const auto reply = shooter.read_until("}", std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->find("Shot received"), std::string::npos) << *reply;
    }
    {
        auto garbage = connect_within("127.0.0.4", oc_port, 10s);
        ASSERT_TRUE(garbage.valid());
        // The array is opened and then met by a closing brace, so this can never become valid
        // JSON, whatever follows.
        ASSERT_TRUE(garbage.send_all(R"({"DeviceID":[})"));
        garbage.closed_within(300ms);
    }
    // If the shot and the bad client took longer than planned, this returns at once and the churn
    // has run for more than 4 s. That is why churn_end is measured and not worked out.
    std::this_thread::sleep_until(began + churn_for);
    churner.request_stop();
    churner.join();
    const auto churn_end = std::chrono::steady_clock::now();
    // What the server still had queued is served, and the dashboard gets what waited.
    EXPECT_TRUE(eventually([&] {
        const auto now = status_of_server();
        return now && now->status == event::ActorStatus::Disconnected;
    }));
    // Gives messages that were held back to keep the rate down time to reach the dashboard before
    // the reader is stopped.
    std::this_thread::sleep_until(churn_end + 1500ms);
    reader.request_stop();
    reader.join();
    // Read after the last message was taken in, so that it can be compared with the view built
    // from the messages.
    const auto latest = status_of_server();
    ASSERT_TRUE(latest);

    std::map<std::int64_t, std::size_t> per_second;
    std::vector<std::string> shot_events;
    std::size_t alerts = 0;
    std::optional<message::ActorStatus> last_status;
    for (const auto& [at, text] : received) {
        // Buckets are whole seconds since the churn began: a message at 3.7 s counts in bucket 3.
        // Counting comes before the actor filter below, since the bound holds for the whole
        // stream.
        ++per_second[std::chrono::duration_cast<std::chrono::seconds>(at - began).count()];
        auto m = message::read_message(text);
        ASSERT_TRUE(m) << text;
        if (m->actor != server) continue;
        if (const auto* status = std::get_if<message::ActorStatus>(&m->event)) {
            last_status = *status;
            // The status is replaced but telemetry is merged key by key, so a key that a message
            // leaves out keeps its earlier value.
            seen->status = status->status;
            for (const auto& [k, v] : status->telemetry) seen->telemetry[k] = v;
        } else if (const auto* device = std::get_if<message::DeviceTelemetry>(&m->event); device && device->telemetry) {
            for (const auto& [k, v] : *device->telemetry) seen->telemetry[k] = v;
        } else if (const auto* alert = std::get_if<message::Alert>(&m->event)) {
            alerts += alert->message.starts_with("OpenConnect parse error") ? 1 : 0;
        }
        // The variant's index picks the word, so the list of words has to be in the order of the
        // variant's alternatives.
        const std::string kind(json::TaggedWords<message::WrenfoldEvent>::words[m->event.index()]);
        std::visit(
            [&](const auto& e) {
                // Decided at compile time for each event type: those with a key.shot_number are
                // recorded, as "shot_trigger #7", and for the others the visitor does nothing.
                if constexpr (requires { e.key.shot_number; })
                    shot_events.push_back(kind + " #" + std::to_string(e.key.shot_number));
            },
            m->event);
    }
    std::size_t busiest = 0;
    for (const auto& [second, count] : per_second) busiest = std::max(busiest, count);
    std::printf("churned %llu connections in %.1f s; the dashboard got %zu messages, at most %zu in one second\n",
                static_cast<unsigned long long>(churned.load()),
                std::chrono::duration<double>(churn_end - began).count(), received.size(), busiest);

    // Two statuses a connection: unbounded, some second would carry more than the bound.
    ASSERT_GE(churned.load(), 4 * most_per_second) << "the churn was too slow to tell";
    // At least 800 connections with two statuses each make 1600 messages. Spread over a churn of 4
    // s that is 400 a second, twice the bound, so an unlimited stream could not pass.
    EXPECT_LE(busiest, most_per_second);
    // Comparing the whole list checks three things at once: no event of the shot was dropped, none
    // came twice, and their order was kept.
    EXPECT_EQ(shot_events, (std::vector<std::string>{"shot_trigger #7", "ball_flight #7", "club_path #7",
                                                     "face_impact #7", "shot_finished #7"}));
    EXPECT_EQ(alerts, 1u);
    ASSERT_TRUE(last_status);
    EXPECT_EQ(last_status->status, event::ActorStatus::Disconnected);
    EXPECT_EQ(last_status->telemetry.at("bind"), oc_bind);
    // However many statuses were left out on the way, the messages that did arrive must add up to
    // the state the web server reports, telemetry included.
    EXPECT_EQ(*seen, *latest);
}

}  // namespace
