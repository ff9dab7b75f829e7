// What one host on the network, or a few together, can do to the real program: the servers
// face the whole network without a login, so every resource is shared out per remote address.
// Clients connect from 127.0.0.2, 127.0.0.3, ... to act as several hosts; every limit and time
// is the production one.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/actors/web/options.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/pattern.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "model/src/config/json_form.hpp"
#include "testing/ports.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace wrenfold;
using namespace std::chrono_literals;
using wrenfold::testing::HttpResponse;
using wrenfold::testing::Program;
using wrenfold::testing::Socket;
using wrenfold::testing::WsClient;
using wrenfold::testing::eventually;
using clock_type = std::chrono::steady_clock;

// Loopback addresses of this test program alone, so that other tests' clients count against
// no share of theirs.
std::string loopback_host(int last) {
    static const int net = [] {
        std::random_device rd;
        return 1 + static_cast<int>(rd() % 60000);
    }();
    return "127." + std::to_string(net / 250 + 1) + "." + std::to_string(net % 250 + 1) + "." + std::to_string(last);
}
const std::string kHost = loopback_host(2);   // the host that misbehaves
const std::string kOther = loopback_host(3);  // another host on the network

constexpr const char* kShot =
    R"({"DeviceID":"LM Pro","Units":"Yards","ShotNumber":3,"APIversion":"1",)"
    R"("BallData":{"Speed":150.25,"SpinAxis":0,"TotalSpin":3000,"BackSpin":2950,"SideSpin":-300.4,"HLA":-1.25,"VLA":12.5,"CarryDistance":231.5},)"
    R"("ShotDataOptions":{"ContainsBallData":true,"ContainsClubData":false,"LaunchMonitorIsReady":true,"LaunchMonitorBallDetected":true,"IsHeartBeat":false}})";

void raise_open_files(rlim_t wanted) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= wanted) return;
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
}

class OneHost : public wrenfold::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        raise_open_files(4096);
        port_ = wrenfold::testing::free_port();
        oc_port_ = wrenfold::testing::free_port();
        config_.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(port_)};
        config_.mock_monitor["0"] = config::MockMonitorSection{"Mock"};
        config_.openconnect_server["0"] = config::OpenConnectServerSection{"Uneekor", "127.0.0.1:" + std::to_string(oc_port_)};
    }

    // The log as the README shows it, the raw Open Connect traffic included.
    void launch() {
        ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config_));
        program_.emplace(dir_, Program::headless(dir_ / "config.toml"),
                         std::vector<std::string>{"WRENFOLD_LOG=wrenfold=info,audit=info"});
        ASSERT_TRUE(eventually([&] {
            return program_->logged("web server listening on") && program_->logged("openconnect server: listening on");
        })) << program_->all();
    }

    HttpResponse request(const std::string& from, std::string_view method, std::string_view target,
                         std::string_view body = {}) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (method == "POST") headers.emplace_back("Content-Type", "application/json");
        return wrenfold::testing::http_from(from, port_, method, target, body, headers);
    }

    // A dashboard from `from` past its start message, or none when it was refused.
    std::optional<WsClient> dashboard(const std::string& from, const std::string& name) {
        return wrenfold::testing::started_dashboard(port_, name, from);
    }

    // A request whose header the server has taken (it asked for the body) and whose body never comes.
    Socket stalled_body(const std::string& from) {
        auto socket = Socket::connect_from(from, port_);
        socket.send_all("POST /api/shots/convert?units=metric HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                        "\r\nContent-Type: application/json\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n");
        const auto go_on = socket.read_until("\r\n\r\n", clock_type::now() + 5s);
        if (!go_on || !go_on->starts_with("HTTP/1.1 100")) return Socket();
        return socket;
    }

    // The API and a dashboard, a few times over, from this machine and from a host that had no
    // connection; the dashboards stay open.
    void expect_everyone_else_served() {
        std::vector<WsClient> dashboards;
        for (int round = 0; round < 3; ++round)
            for (const auto& host : {std::string("127.0.0.1"), kOther}) {
                EXPECT_EQ(request(host, "GET", "/api/status").status, 200) << host << " " << round;
                auto client = dashboard(host, "newcomer");
                EXPECT_TRUE(client) << host << " " << round;
                if (client) dashboards.push_back(std::move(*client));
            }
    }

    // One of a few hosts that act together.
    static std::string crowd_host(int i) { return loopback_host(10 + i); }

    std::uint16_t port_ = 0;
    std::uint16_t oc_port_ = 0;
    config::WrenfoldConfig config_;
    std::optional<Program> program_;
};

TEST_F(OneHost, HoldsItsShareOfTheSlotsAndTheRestServesEveryoneElse) {
    launch();

    // Its sessions: sixteen dashboards, then no more from that address.
    std::vector<WsClient> sessions;
    for (int i = 0; i < 16; ++i) {
        auto client = dashboard(kHost, "tab");
        ASSERT_TRUE(client) << i;
        sessions.push_back(std::move(*client));
    }
    auto extra = Socket::connect_from(kHost, port_);
    extra.send_all("GET /vnp HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const auto no_session = wrenfold::testing::read_response(extra);
    EXPECT_EQ(no_session.status, 503);
    EXPECT_EQ(no_session.body, "too many WebSocket sessions from this address");

    // Every HTTP slot of its address held by a request whose body never comes.
    std::vector<Socket> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(stalled_body(kHost));
        ASSERT_TRUE(held.back().valid()) << i;
    }
    const auto held_since = clock_type::now();
    auto refused = request(kHost, "GET", "/api/status");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "too many connections\n");

    // Everyone else is served throughout: the API, a dashboard and a mode change.
    auto other = dashboard(kOther, "phone");
    ASSERT_TRUE(other);
    EXPECT_EQ(request(kOther, "GET", "/api/status").status, 200);
    EXPECT_EQ(request(kOther, "POST", "/api/mode", R"({"mode":"putting"})").status, 202);

    // A body trickled a byte at a time gets no more time than one that never comes.
    auto trickle = Socket::connect_from(kOther, port_);
    trickle.send_all("POST /api/shots/convert?units=metric HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: 1000\r\n\r\n");
    bool trickle_cut = false;
    while (!trickle_cut && clock_type::now() - held_since < 20s) {
        trickle_cut = !trickle.send_all(" ") || trickle.closed_within(500ms);
        if (clock_type::now() - held_since > 4s) {
            EXPECT_EQ(request(kOther, "GET", "/api/status").status, 200);
        }
    }
    EXPECT_TRUE(trickle_cut);

    // The stalled bodies run out of time: each connection is closed and its slot freed.
    for (auto& socket : held) EXPECT_TRUE(socket.closed_within(15s));
    EXPECT_LT(clock_type::now() - held_since, 20s);
    EXPECT_TRUE(eventually([&] { return request(kHost, "GET", "/api/status").status == 200; }, 5s));
    EXPECT_FALSE(program_->logged("did not end in time"));
}

// A few hosts together take every slot of the whole, each within its own share: whoever holds
// less is still served at once, this machine and a host that had no connection alike.
TEST_F(OneHost, StalledBodiesOfNineHostsLeaveEveryoneElseServed) {
    launch();
    // 9 x 64 stalled bodies; the last host's take slots from the others once all 512 are held.
    std::vector<Socket> held;
    int taken = 0;
    for (int host = 0; host < 9; ++host)
        for (int i = 0; i < 64; ++i) {
            held.push_back(stalled_body(crowd_host(host)));
            if (held.back().valid()) ++taken;
        }
    EXPECT_GE(taken, 512 + 50);
    const auto since = clock_type::now();
    expect_everyone_else_served();
    EXPECT_LT(clock_type::now() - since, 5s);
}

TEST_F(OneHost, DashboardsOfSixteenHostsLeaveEveryoneElseServed) {
    launch();
    std::vector<WsClient> sessions;
    for (int host = 0; host < 16; ++host)
        for (int i = 0; i < 16; ++i) {
            auto client = dashboard(crowd_host(host), "tab");
            ASSERT_TRUE(client) << host << " " << i;
            sessions.push_back(std::move(*client));
        }
    const auto since = clock_type::now();
    expect_everyone_else_served();
    EXPECT_LT(clock_type::now() - since, 5s);
    // Each newcomer took the oldest dashboard of a host that held the most.
    EXPECT_TRUE(sessions[0].socket().closed_within(2s));
    EXPECT_FALSE(sessions.back().socket().closed_within(10ms));
}

// Clicks past the rate are dropped, but the dashboard that sent them already shows the mode it
// asked for: the server tells it the mode in force, after its last click, without answering
// every dropped one.
TEST_F(OneHost, ADashboardWhoseModeClicksAreDroppedIsToldTheModeInForce) {
    launch();
    auto client = dashboard(kHost, "clicker");
    ASSERT_TRUE(client);
    const auto mode_of = [](const std::string& text) -> std::optional<std::string> {
        static const wrenfold::testing::Pattern mode(R"re("event":\{"kind":"set_detection_mode","mode":"(\w+)"\})re");
        const auto m = mode.search(text);
        if (!m) return std::nullopt;
        return (*m)[1];
    };
    static const wrenfold::testing::Pattern told(R"re(\{"actor":"webserver\.0","event":\{"kind":"set_detection_mode","mode":"(full|putting|chipping)"\}\})re");
    int corrections = 0;
    std::string shown;
    // Reads what comes until `until` holds or `deadline`; the dashboard shows each mode it is sent.
    const auto read = [&](clock_type::time_point deadline, const std::function<bool(const std::string&)>& until) {
        while (clock_type::now() < deadline) {
            const auto text = client->read_text(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()));
            if (text.empty()) continue;
            if (auto mode = mode_of(text)) shown = *mode;
            if (text.find(R"("actor":"webserver.0","event":{"kind":"set_detection_mode")") != std::string::npos) {
                ++corrections;
                EXPECT_TRUE(told.match(text)) << text;
            }
            if (until(text)) return true;
        }
        return false;
    };

    // The address's turns spent over REST; the dashboard has seen each change come back.
    int accepted = 0;
    for (int i = 0; i < 100; ++i) {
        const auto status = request(kHost, "POST", "/api/mode", R"({"mode":"putting"})").status;
        if (status != 202) break;
        ++accepted;
    }
    ASSERT_GE(accepted, 20);
    int echoes = 0;
    ASSERT_TRUE(read(clock_type::now() + 5s, [&](const std::string& text) {
        return text == R"({"actor":"web","event":{"kind":"set_detection_mode","mode":"putting"}})" && ++echoes == accepted;
    }));

    // A flood of clicks for another mode: told the mode in force at once, then at most once a
    // turn for as long as the clicks take to be read (longer on a slow or busy machine), not ten
    // thousand times.
    const auto flood_began = clock_type::now();
    for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(client->send_text(R"({"cmd":"mode","mode":"chipping"})"));
    shown = "chipping";
    ASSERT_TRUE(read(clock_type::now() + 5s, [&](const std::string&) { return corrections > 0; }));
    // One more click at once: it is dropped too, and answered after it.
    ASSERT_TRUE(client->send_text(R"({"cmd":"mode","mode":"full"})"));
    shown = "full";
    read(clock_type::now() + 1500ms, [](const std::string&) { return false; });
    const auto turns = (clock_type::now() - flood_began) / actors::web::WebLimits{}.mode_changes.refill;
    EXPECT_LE(corrections, 1 + turns);
    std::cout << corrections << " messages of the mode in force for 10001 dropped clicks\n";

    // What the dashboard shows last is the program's mode.
    EXPECT_TRUE(eventually([&] {
        return request(kOther, "GET", "/api/status").body.find(R"("mode":")" + shown + '"') != std::string::npos;
    })) << shown;
}

TEST_F(OneHost, AnErrorAnswerEndsTheConnection) {
    launch();
    auto socket = Socket::connect_from(kHost, port_);
    ASSERT_TRUE(socket.send_all("GARBAGE\r\n\r\n"));
    EXPECT_EQ(wrenfold::testing::read_response(socket, false, 5s).status, 400);
    // One byte every half second used to keep the answered connection for a minute.
    const auto since = clock_type::now();
    bool open = true;
    while (open && clock_type::now() - since < 10s) {
        std::this_thread::sleep_for(500ms);
        open = socket.send_all("x") && !socket.closed_within(10ms);
    }
    EXPECT_FALSE(open);
    EXPECT_LT(clock_type::now() - since, 5s);
}

TEST_F(OneHost, StateChangesPastItsRateAreRefusedBeforeTheyDoAnything) {
    launch();
    // A burst, then one more per refill for as long as the requests take: a slow or busy
    // machine takes longer, and more of them are let through.
    const actors::web::WebLimits limits;
    const auto most_since = [](const actors::LimiterSettings& rate, clock_type::time_point since) {
        return static_cast<int>(rate.burst + static_cast<std::size_t>((clock_type::now() - since) / rate.refill));
    };
    int accepted = 0, limited = 0;
    HttpResponse first_limited;
    const auto modes_since = clock_type::now();
    for (int i = 0; i < 100; ++i) {
        const auto r = request(kHost, "POST", "/api/mode", i % 2 ? R"({"mode":"full"})" : R"({"mode":"putting"})");
        if (r.status == 202) ++accepted;
        if (r.status == 429 && limited++ == 0) first_limited = r;
    }
    EXPECT_GE(accepted, static_cast<int>(limits.mode_changes.burst));
    EXPECT_LE(accepted, most_since(limits.mode_changes, modes_since));
    EXPECT_EQ(accepted + limited, 100);
    EXPECT_EQ(first_limited.body, "too many requests from this address; try again shortly");
    EXPECT_EQ(first_limited.header("retry-after"), "1");
    EXPECT_EQ(request(kOther, "POST", "/api/mode", R"({"mode":"chipping"})").status, 202);
    EXPECT_TRUE(eventually([&] {
        return request(kOther, "GET", "/api/status").body.find(R"("mode":"chipping")") != std::string::npos;
    }));

    // Settings: a refused post changes nothing and costs no turn; posts that apply are limited.
    auto live = *config::read_json(request(kOther, "GET", "/api/settings").body);
    auto bad = live;
    bad.mock_monitor["0"].name = std::string(300, 'n');
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(request(kHost, "POST", "/api/settings?scope=mock_monitor.0", config::to_json(bad)).status, 422);
    int applied = 0;
    limited = 0;
    const auto posts_since = clock_type::now();
    for (int i = 0; i < 20; ++i) {
        live.mock_monitor["0"].name = "Mock " + std::to_string(i);
        const auto r = request(kHost, "POST", "/api/settings?scope=mock_monitor.0", config::to_json(live));
        if (r.status == 200) ++applied;
        if (r.status == 429) ++limited;
    }
    EXPECT_GE(applied, static_cast<int>(limits.settings_posts.burst));
    EXPECT_LE(applied, most_since(limits.settings_posts, posts_since));
    EXPECT_EQ(applied + limited, 20);
    live.mock_monitor["0"].name = "From the phone";
    EXPECT_EQ(request(kOther, "POST", "/api/settings?scope=mock_monitor.0", config::to_json(live)).status, 200);
}

// One host floods one endpoint for 10 s; then another host does the same thing once, and its
// first line (or answer) still passes.
class Floods;
struct Flood {
    const char* name;
    std::function<void(Floods&, std::atomic<bool>& stop)> flood;
    std::function<void(Floods&)> intruder;
    const char* intruder_line;  // none: the intruder checks its own answer
};

void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.name; }

class Floods : public OneHost, public ::testing::WithParamInterface<Flood> {
public:
    using OneHost::dashboard;
    using OneHost::request;
    std::uint16_t web_port() const { return port_; }
    std::uint16_t oc_port() const { return oc_port_; }
};

std::size_t count_lines(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_P(Floods, TenSecondsFromOneHostWriteABoundedLog) {
    launch();
    std::this_thread::sleep_for(500ms);  // start-up's lines are written
    const auto before = program_->out().size();
    std::atomic<bool> stop{false};
    std::thread flooder([&] { GetParam().flood(*this, stop); });
    std::this_thread::sleep_for(10s);
    // The log of those 10 s: a flooder stuck in a send the program does not read (it took no
    // more from that client) may take a while to see the stop.
    const auto during = program_->out().substr(before);
    stop = true;
    flooder.join();
    EXPECT_LE(count_lines(during), 1000u) << during.substr(0, 4000);
    EXPECT_LE(during.size(), 1'000'000u);
    std::cout << GetParam().name << ": " << count_lines(during) << " lines, " << during.size() << " bytes in 10 s\n";

    const auto mark = program_->out().size();
    GetParam().intruder(*this);
    if (GetParam().intruder_line) {
        EXPECT_TRUE(eventually([&] {
            return program_->out().substr(mark).find(GetParam().intruder_line) != std::string::npos;
        })) << program_->out().substr(mark, 4000);
    }
}

void mode_commands(Floods& t, std::atomic<bool>& stop) {
    auto client = t.dashboard(kHost, "flood");
    ASSERT_TRUE(client);
    for (int i = 0; !stop; ++i)
        if (!client->send_text(i % 2 ? R"({"cmd":"mode","mode":"full"})" : R"({"cmd":"mode","mode":"putting"})")) break;
}

void mode_requests(Floods& t, std::atomic<bool>& stop) {
    for (int i = 0; !stop; ++i) t.request(kHost, "POST", "/api/mode", i % 2 ? R"({"mode":"full"})" : R"({"mode":"putting"})");
}

// Each post that applies moves the Open Connect server between two ports: a restart.
void settings_posts(Floods& t, std::atomic<bool>& stop) {
    auto live = *config::read_json(t.request(kHost, "GET", "/api/settings").body);
    const std::uint16_t ports[] = {t.oc_port(), wrenfold::testing::free_port()};
    for (int i = 0; !stop; ++i) {
        live.openconnect_server["0"].bind = "127.0.0.1:" + std::to_string(ports[i % 2]);
        t.request(kHost, "POST", "/api/settings?scope=openconnect_server.0", config::to_json(live));
    }
}

void session_churn(Floods& t, std::atomic<bool>& stop) {
    const std::string name(64 * 1024 - 100, 'n');
    while (!stop) t.dashboard(kHost, name);
}

// Sessions that never read while an Open Connect client sends shots as fast as it can.
void lagging_sessions(Floods& t, std::atomic<bool>& stop) {
    std::vector<WsClient> idle;
    for (int i = 0; i < 16; ++i)
        if (auto client = WsClient::connect_from(kHost, t.web_port(), 4096)) {
            client->send_text(R"({"kind":"start","name":"idle","version":["0.1.0"]})");
            idle.push_back(std::move(*client));
        }
    auto shots = Socket::connect_from(kHost, t.oc_port());
    while (!stop) {
        if (!shots.send_all(kShot)) break;
        shots.read_some(0ms);
    }
}

void open_connect_garbage(Floods& t, std::atomic<bool>& stop) {
    while (!stop) {
        auto client = Socket::connect_from(kHost, t.oc_port());
        for (int i = 0; i < 50 && !stop; ++i) {
            if (!client.send_all(R"({"DeviceID":"x\nforged",)" "\n" R"("ShotNumber":oops})")) break;
            client.read_some(1ms);
        }
    }
}

void intruder_dashboard(Floods& t) { EXPECT_TRUE(t.dashboard(kOther, "INTRUDER-laptop")); }
void intruder_mode(Floods& t) { EXPECT_EQ(t.request(kOther, "POST", "/api/mode", R"({"mode":"chipping"})").status, 202); }
void intruder_settings(Floods& t) {
    auto live = *config::read_json(t.request(kOther, "GET", "/api/settings").body);
    live.mock_monitor["9"] = config::MockMonitorSection{"Intruder"};
    EXPECT_EQ(t.request(kOther, "POST", "/api/settings?scope=mock_monitor.9", config::to_json(live)).status, 200);
}
void intruder_garbage(Floods& t) {
    auto client = Socket::connect_from(kOther, t.oc_port());
    client.send_all(R"({"ShotNumber":"INTRUDER"})");
    client.read_some(2s);
}

INSTANTIATE_TEST_SUITE_P(
    OneHost, Floods,
    ::testing::Values(
        Flood{"ModeCommands", mode_commands, intruder_dashboard, "ws: client 'INTRUDER-laptop' connected"},
        Flood{"ModeRequests", mode_requests, intruder_mode, nullptr},
        Flood{"SettingsPosts", settings_posts, intruder_settings, "starting new actor 'mock_monitor.9'"},
        Flood{"SessionChurn", session_churn, intruder_dashboard, "ws: client 'INTRUDER-laptop' connected"},
        Flood{"LaggingSessions", lagging_sessions, intruder_dashboard, "ws: client 'INTRUDER-laptop' connected"},
        Flood{"OpenConnectGarbage", open_connect_garbage, intruder_garbage, "INTRUDER"}),
    [](const auto& info) { return std::string(info.param.name); });

// 1.7e308 metres is past a double in yards: refused like a malformed message.
std::string out_of_range(int shot_number) {
    std::string far = kShot;
    far.replace(far.find(R"("Units":"Yards")"), 15, R"("Units":"Meters")");
    far.replace(far.find("231.5"), 5, "1.7e308");
    far.replace(far.find(R"("ShotNumber":3)"), 14, R"("ShotNumber":)" + std::to_string(shot_number));
    return far;
}

// The next Open Connect client's lines and alerts are its own, whatever the last one sent.
TEST_F(OneHost, OneClientsFloodHidesNothingOfTheNext) {
    launch();
    auto watcher = dashboard(kOther, "watcher");
    ASSERT_TRUE(watcher);
    {
        auto flooder = Socket::connect_from(kHost, oc_port_);
        for (int i = 0; i < 500; ++i) {
            ASSERT_TRUE(flooder.send_all(out_of_range(3)));
            flooder.read_some(1ms);
        }
    }
    const auto mark = program_->out().size();
    auto next = Socket::connect_from(kOther, oc_port_);
    ASSERT_TRUE(next.send_all(out_of_range(42)));
    EXPECT_TRUE(eventually([&] {
        return program_->out().substr(mark).find("openconnect server: malformed message: shot #42: a value is out of range") !=
               std::string::npos;
    })) << program_->out().substr(mark > 3000 ? mark - 3000 : 0, 6000);
    bool alerted = false;
    for (int i = 0; i < 10000 && !alerted; ++i) {
        const auto text = watcher->read_text(5s);
        if (text.empty()) break;
        alerted = text.find("OpenConnect parse error: shot #42: a value is out of range") != std::string::npos;
    }
    EXPECT_TRUE(alerted);
}

TEST_F(OneHost, StalledBodiesDoNotHoldUpTheShutdown) {
    launch();
    std::vector<Socket> held;
    for (int i = 0; i < 50; ++i) {
        held.push_back(stalled_body(i % 2 ? kHost : kOther));
        ASSERT_TRUE(held.back().valid()) << i;
    }
    const auto since = clock_type::now();
    EXPECT_EQ(program_->interrupt(), 0);
    const auto took = clock_type::now() - since;
    std::cout << "shutdown took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
    for (auto& socket : held) EXPECT_TRUE(socket.closed_within(1s));
}

}  // namespace
