// The web server actor against real clients on 127.0.0.1 and the real bus.

#include "app/src/runtime/state/mod.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <array>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/actors/web/actor.hpp"
#include "app/src/runtime/actors/registry.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/pattern.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "app/tests/support/threads.hpp"
#include "testing/ports.hpp"
#include "testing/wait.hpp"
#include "model/src/api.hpp"
#include "model/src/api_json.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/event_json.hpp"
#include "model/src/message/config_action.hpp"
#include "model/src/message/config_action_json.hpp"
#include "model/src/message_json.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace wrenfold;
using namespace std::chrono_literals;
using actors::web::WebActor;
using actors::web::WebOptions;
using wrenfold::testing::HttpResponse;
using wrenfold::testing::Socket;
using wrenfold::testing::WsClient;
using wrenfold::testing::eventually;

constexpr std::string_view web_target = "wrenfold::actors::web";
constexpr std::string_view ws_target = "wrenfold::actors::web::ws";
constexpr std::string_view routes_target = "wrenfold::actors::web::routes";

WebOptions fast_options() {
    WebOptions o;
    o.timings.bind_retry = 100ms;
    o.timings.status_period = 200ms;
    o.timings.settings_wait = 500ms;
    o.timings.header_timeout = 1000ms;
    o.timings.idle_timeout = 1000ms;
    o.timings.body_timeout = 1000ms;
    return o;
}

bus::MessagePtr msg(std::string actor, message::WrenfoldEvent event) {
    return std::make_shared<const message::WrenfoldMessage>(std::move(actor), std::nullopt, std::move(event));
}


bool log_has_prefix(const log::Capture& capture, log::Level level, std::string_view target, std::string_view prefix) {
    for (const auto& r : capture.records())
        if (r.level == level && r.target == target && r.message.starts_with(prefix)) return true;
    return false;
}

class WebServer : public wrenfold::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        port_ = wrenfold::testing::free_port();
        config::WrenfoldConfig cfg;
        cfg.webserver["0"] = config::WebserverSection{"Web Server", bind_text()};
        ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", cfg));
        auto [system, writer] = state::SystemState::create(dir_ / "config.toml");
        system_ = system;
        writer_.emplace(std::move(writer));
        auto [tx, rx] = bus::make_channel();
        channel_.emplace(std::move(tx));
        tap_.emplace(std::move(rx));
    }

    void TearDown() override {
        stop_and_wait();
        TempDirTest::TearDown();
    }

    std::string bind_text() const { return "127.0.0.1:" + std::to_string(port_); }
    net::SocketAddr bind_addr() const { return *net::SocketAddr::parse(bind_text()); }

    // With `reports`, the server is started as the registry starts actors.
    void start(WebOptions options = fast_options(), bool wait = true,
               std::shared_ptr<bus::ActorReports> reports = nullptr) {
        actor_ = std::make_unique<WebActor>(bind_addr(), options);
        if (reports) reports->started("webserver.0");
        web_flag_ = bus::make_shutdown_flag();
        bus::BusSender sender("webserver.0", *channel_, web_flag_, reports);
        actor_->start(system_, sender, sender.subscribe());
        if (wait) {
            ASSERT_TRUE(listening());
        }
    }

    // Without the probe connection of start(), for tests that count the server's connections.
    void start_unprobed(WebOptions options) {
        log::Capture capture;
        start(options, false);
        ASSERT_TRUE(eventually(
            [&] { return capture.contains(log::Level::Info, web_target, "web server listening on " + bind_text()); }));
    }

    bool listening(std::chrono::milliseconds timeout = 5s) {
        return eventually([&] { return Socket::connect(port_).valid(); }, timeout);
    }

    // Stops the server and waits until its runtime is gone (its bus receivers released).
    void stop_and_wait() {
        if (!actor_) return;
        web_flag_->set();
        actor_->stop();
        EXPECT_TRUE(eventually([&] { return channel_->receiver_count() == 1; }, 15s));
        actor_.reset();
    }

    void publish(bus::MessagePtr m) { channel_->send(std::move(m)); }

    // The next bus message satisfying `pred`.
    bus::MessagePtr next_on_bus(const std::function<bool(const message::WrenfoldMessage&)>& pred,
                                std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto got = tap_->try_recv();
            if (auto* m = std::get_if<bus::MessagePtr>(&got)) {
                if (pred(**m)) return *m;
                continue;
            }
            if (std::holds_alternative<bus::RecvLagged>(got)) continue;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= 0s) return nullptr;
            tap_->wait(left);
        }
    }

    // The next status of this web server whose telemetry has key = value.
    bus::MessagePtr web_status_with(const std::string& key, const std::string& value, std::chrono::milliseconds timeout = 5s) {
        return next_on_bus(
            [&](const message::WrenfoldMessage& m) {
                const auto* s = std::get_if<message::ActorStatus>(&m.event);
                if (!s || m.actor != "webserver.0") return false;
                auto it = s->telemetry.find(key);
                return it != s->telemetry.end() && it->second == value;
            },
            timeout);
    }

    HttpResponse get(std::string_view target) { return wrenfold::testing::get(port_, target); }

    // The table entry of `id` as GET /api/status shows it once the server has applied every
    // message published before this call (a marker status published now has arrived).
    std::optional<wrenfold::api::ActorStatusResponse> entry_after_sync(const std::string& id) {
        const auto marker = std::to_string(++syncs_);
        publish(msg("sync", message::ActorStatus{event::ActorStatus::Connected, {{"n", marker}}}));
        std::optional<wrenfold::api::ActorStatusResponse> found;
        const bool synced = eventually([&] {
            auto status = wrenfold::api::read_status(get("/api/status").body);
            if (!status || !status->actors.contains("sync") || status->actors.at("sync").telemetry.at("n") != marker)
                return false;
            if (auto it = status->actors.find(id); it != status->actors.end()) found = it->second;
            return true;
        });
        EXPECT_TRUE(synced);
        return found;
    }

    HttpResponse post_json(std::string_view target, std::string_view body,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
        return wrenfold::testing::post_json(port_, target, body, std::move(headers));
    }

    std::optional<WsClient> started_client(const std::string& name = "test") {
        auto client = WsClient::connect(port_);
        if (!client) return std::nullopt;
        client->send_text(R"({"kind":"start","name":")" + name + R"(","version":["0.1.0"]})");
        if (client->read_text().find(R"("kind":"init")") == std::string::npos) return std::nullopt;
        return client;
    }

    std::uint16_t port_ = 0;
    std::shared_ptr<state::SystemState> system_;
    std::optional<state::game::GameStateWriter> writer_;
    std::optional<bus::ChannelSender> channel_;
    std::optional<bus::ChannelReceiver> tap_;
    std::unique_ptr<WebActor> actor_;
    bus::SharedShutdownFlag web_flag_;
    int syncs_ = 0;
};

// Answers config commands on the bus like the system actor would, with lists derived from
// the command; can hold its answers back.
class Responder {
public:
    explicit Responder(const bus::ChannelSender& channel) : channel_(channel), rx_(channel.subscribe()) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
    }

    // Commands are answered only after release() when held.
    void hold() { held_ = true; }
    void release() { held_ = false; }
    std::size_t commands() {
        std::lock_guard lock(mutex_);
        return commands_.size();
    }
    message::ConfigAction command(std::size_t i) {
        std::lock_guard lock(mutex_);
        return *commands_.at(i).action;
    }
    // Answers the held commands in reverse order of arrival.
    void answer_reversed() { reversed_ = true; }

private:
    void loop() {
        std::vector<message::ConfigCommand> pending;
        while (!stop_) {
            rx_.wait(20ms);
            for (;;) {
                auto got = rx_.try_recv();
                auto* m = std::get_if<bus::MessagePtr>(&got);
                if (!m) {
                    if (std::holds_alternative<bus::RecvLagged>(got)) continue;
                    break;
                }
                if (const auto* c = std::get_if<message::ConfigCommand>(&(*m)->event)) {
                    std::lock_guard lock(mutex_);
                    commands_.push_back(*c);
                    pending.push_back(*c);
                }
            }
            if (held_ || pending.empty()) continue;
            if (reversed_) std::reverse(pending.begin(), pending.end());
            for (const auto& c : pending) channel_.send(msg("system", outcome_for(c)));
            pending.clear();
        }
    }

    static message::ConfigOutcome outcome_for(const message::ConfigCommand& c) {
        message::ConfigOutcome o;
        o.request_id = c.request_id;
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, message::Remove>) o.stopped = {a.id};
                else if constexpr (std::is_same_v<A, message::ReplaceAll>) o.started = {"a.0", "b.0", "c.0"};
                else o.restarted = {a.actor_id()};
            },
            *c.action);
        return o;
    }

    bus::ChannelSender channel_;
    bus::ChannelReceiver rx_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> reversed_{false};
    std::mutex mutex_;
    std::vector<message::ConfigCommand> commands_;
};

TEST_F(WebServer, BindRetriesUntilThePortIsFree) {
    log::Capture capture;
    auto blocker = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ASSERT_EQ(::bind(blocker.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker.fd(), 1), 0);
    start(fast_options(), false);
    ASSERT_TRUE(web_status_with("error", "bind failed"));
    ASSERT_TRUE(eventually([&] {
        return capture.contains(log::Level::Warn, web_target,
                                "web server: failed to bind " + bind_text() +
                                    ": Address already in use (os error 98), retrying in 100ms");
    }));
    blocker.reset();
    ASSERT_TRUE(listening());
    EXPECT_TRUE(eventually([&] { return capture.contains(log::Level::Info, web_target, "web server listening on " + bind_text()); }));
    // The table keeps the key once published, also after the successful bind.
    EXPECT_TRUE(eventually([&] {
        auto status = wrenfold::api::read_status(get("/api/status").body);
        return status && status->actors.contains("webserver.0") &&
               status->actors.at("webserver.0").status == event::ActorStatus::Connected &&
               status->actors.at("webserver.0").telemetry.contains("error");
    }));
}

TEST_F(WebServer, StopDuringTheBindWaitEndsAtOnce) {
    log::Capture capture;
    auto blocker = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ASSERT_EQ(::bind(blocker.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker.fd(), 1), 0);
    auto options = fast_options();
    options.timings.bind_retry = 10s;
    start(options, false);
    ASSERT_TRUE(web_status_with("error", "bind failed"));
    const auto stopped_at = std::chrono::steady_clock::now();
    stop_and_wait();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
    EXPECT_FALSE(log_has_prefix(capture, log::Level::Info, web_target, "web server listening"));
}

TEST_F(WebServer, StatusRoute) {
    start();
    ASSERT_TRUE(web_status_with("requests", "0"));
    std::optional<wrenfold::api::StatusResponse> status;
    ASSERT_TRUE(eventually([&] {
        auto read = wrenfold::api::read_status(get("/api/status").body);
        if (!read) return false;
        status = *read;
        return status->actors.at("webserver.0").status == event::ActorStatus::Connected;
    }));
    const auto& web = status->actors.at("webserver.0");
    EXPECT_EQ(web.name, "Web Server");
    EXPECT_EQ(web.telemetry.at("bind"), bind_text());
    EXPECT_TRUE(web.telemetry.contains("requests"));
    EXPECT_EQ(web.telemetry.at("websockets"), "0");
    auto r = get("/api/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_NE(r.body.find(R"("mode":null)"), std::string::npos);
    writer_->set_mode(config::ShotDetectionMode::Chipping);
    EXPECT_NE(get("/api/status").body.find(R"("mode":"chipping")"), std::string::npos);
}

TEST_F(WebServer, RouterAnswersAndCountsRequests) {
    start();
    struct Case {
        std::string method, target;
        int status;
    };
    const std::vector<Case> cases{
        {"GET", "/nope", 404},           {"GET", "/api/status/", 404},     {"GET", "/index.html", 404},
        {"GET", "/wrenfold-ui.js/", 404}, {"POST", "/wrenfold-ui_bg.wasm", 405}, {"GET", "/api/%73tatus", 404},
        {"GET", "/api/mode", 405},       {"POST", "/api/status", 405},    {"DELETE", "/api/settings", 405},
        {"PUT", "/nope", 404},
    };
    for (const auto& c : cases) {
        auto r = wrenfold::testing::http(port_, c.method, c.target, c.method == "POST" ? "{}" : "");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.body, "") << c.method << " " << c.target;
        EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    }
    // HEAD: the GET answer's headers, no body
    auto head_socket = Socket::connect(port_);
    head_socket.send_all(wrenfold::testing::build_request("HEAD", "/api/status", port_, {}, "", true));
    auto head = wrenfold::testing::read_response(head_socket, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_GT(std::stoul(head.header("content-length")), 10u);
    EXPECT_EQ(head_socket.read_some(500ms), "");
    // OPTIONS: answered by the cross-origin layer, not counted
    auto options = wrenfold::testing::http(port_, "OPTIONS", "/anything");
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(options.body, "");
    EXPECT_EQ(options.header("access-control-allow-methods"), "*");
    auto guarded = wrenfold::testing::http(port_, "OPTIONS", "/api/settings");
    EXPECT_EQ(guarded.status, 200);
    EXPECT_FALSE(guarded.has_header("access-control-allow-origin"));
    EXPECT_FALSE(guarded.has_header("access-control-allow-methods"));
    // a WebSocket upgrade is one request
    ASSERT_TRUE(started_client());
    EXPECT_TRUE(web_status_with("requests", std::to_string(cases.size() + 2)));
}

TEST_F(WebServer, RefusalsInTheirOrder) {
    start();
    struct Case {
        std::string method, target, content_type, body;
        int status;
        std::string answer;  // exact, or a prefix when it ends with "..."
    };
    const std::string json = "application/json";
    const std::vector<Case> cases{
        {"GET", "/api/shots?limit=abc", "", "", 400,
         "Failed to deserialize query string: limit: invalid digit found in string"},
        {"GET", "/api/shots?limit=", "", "", 400,
         "Failed to deserialize query string: limit: cannot parse integer from empty string"},
        {"GET", "/api/shots?limit=1&limit=2", "", "", 400, "Failed to deserialize query string: duplicate field `limit`"},
        {"GET", "/api/shots?limit=+5", "", "", 400, "Failed to deserialize query string: limit: invalid digit found in string"},
        {"GET", "/api/shots?limit=%2B5", "", "", 200, "[]"},
        {"POST", "/api/shots/convert", "", "not json", 400, "Failed to deserialize query string: missing field `units`"},
        {"POST", "/api/mode", "", R"({"mode":"full"})", 415, "Expected request with `Content-Type: application/json`"},
        {"POST", "/api/mode", "text/plain", R"({"mode":"full"})", 415,
         "Expected request with `Content-Type: application/json`"},
        {"POST", "/api/settings?scope=a&scope=b", "", "{", 400, "Failed to deserialize query string: duplicate field `scope`"},
        {"POST", "/api/mode", json, R"({"mode":"full"} x)", 400, "Failed to parse the request body as JSON: trailing characters..."},
        {"POST", "/api/mode", json, R"({"mode":)", 400, "Failed to parse the request body as JSON: ..."},
        {"POST", "/api/mode", json, std::string(5000, '['), 400, "Failed to parse the request body as JSON: ..."},
        {"POST", "/api/mode", json, "{}", 422,
         "Failed to deserialize the JSON body into the target type: missing field `mode` at line 1 column 2"},
        {"POST", "/api/mode", json, R"({"mode":"driver"})", 422,
         "Failed to deserialize the JSON body into the target type: mode: unknown variant `driver`..."},
        {"POST", "/api/settings", json, R"({"webserver":{"0":{}}})", 422,
         "Failed to deserialize the JSON body into the target type: webserver.0: missing field `bind`..."},
        {"POST", "/api/mode", "application/vnd.wrenfold+json; charset=utf-8", R"({"mode":"full"})", 202, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
        auto r = wrenfold::testing::http(port_, c.method, c.target, c.body, headers);
        EXPECT_EQ(r.status, c.status) << c.target << " " << c.body.substr(0, 40);
        if (c.answer.ends_with("...")) {
            EXPECT_TRUE(r.body.starts_with(c.answer.substr(0, c.answer.size() - 3))) << r.body;
        } else {
            EXPECT_EQ(r.body, c.answer);
        }
        if (c.status >= 400 && c.status != 404) {
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.target;
        }
    }
}

TEST_F(WebServer, BodiesOverTheLimitAreRefusedWhileReading) {
    // The whole body must arrive within the body's time and its answer go out within the idle
    // time: at their production values, as reading 2 MiB under sanitizers on a busy machine can
    // take longer than shortened ones.
    auto options = fast_options();
    options.timings.body_timeout = WebOptions{}.timings.body_timeout;
    options.timings.idle_timeout = WebOptions{}.timings.idle_timeout;
    start(options);
    const std::string big(3 * 1024 * 1024, ' ');
    auto r = post_json("/api/mode", big);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");

    // chunked: the limit counts the chunks as they come
    auto socket = Socket::connect(port_);
    socket.send_all("POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk(65536, ' ');
    for (int i = 0; i < 48; ++i)
        if (!socket.send_all("10000\r\n" + chunk + "\r\n")) break;
    socket.send_all("0\r\n\r\n");
    auto chunked = wrenfold::testing::read_response(socket);
    EXPECT_EQ(chunked.status, 413);
    EXPECT_EQ(chunked.body, "Failed to buffer the request body: length limit exceeded");

    // within the limit, chunked is fine
    auto ok = Socket::connect(port_);
    ok.send_all("POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                "Connection: close\r\n\r\n5\r\n{\"mod\r\na\r\ne\":\"full\"}\r\n0\r\n\r\n");
    EXPECT_EQ(wrenfold::testing::read_response(ok).status, 202);
    EXPECT_EQ(get("/api/status").status, 200);
}

// A client still uploading a refused body has not read the answer yet: a close with its data
// unread would reset the connection and could destroy the answer. So the server reads on for the
// linger time, and no longer, however steadily the client keeps sending.
TEST_F(WebServer, ARefusedUploadIsReadOnForTheLingerTimeOnly) {
    auto options = fast_options();
    options.timings.linger = WebOptions{}.timings.linger;
    options.timings.idle_timeout = WebOptions{}.timings.idle_timeout;
    start(options);
    const std::string head =
        "POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n";
    const std::string piece(64 * 1024, ' ');
    using clock = std::chrono::steady_clock;
    auto upload = [&](Socket& socket, clock::duration for_how_long) {
        for (const auto until = clock::now() + for_how_long; clock::now() < until; std::this_thread::sleep_for(50ms))
            if (!socket.send_all(piece)) return false;
        return true;
    };

    auto slow = Socket::connect(port_);
    ASSERT_TRUE(slow.send_all(head));
    EXPECT_TRUE(upload(slow, 300ms));
    const auto answer = wrenfold::testing::read_response(slow);
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_TRUE(slow.closed_within(3s));

    auto endless = Socket::connect(port_);
    ASSERT_TRUE(endless.send_all(head));
    const auto since = clock::now();
    EXPECT_FALSE(upload(endless, 10s));
    const auto held = clock::now() - since;
    EXPECT_GE(held, options.timings.linger);
    EXPECT_LT(held, 5s);  // not the idle time
}

TEST_F(WebServer, ShotHistoryAndConversion) {
    start();
    auto shot_messages = [&](std::uint32_t n) {
        const orvane::types::ShotKey key{"k" + std::to_string(n), n};
        orvane::types::BallFlight ball;
        ball.carry_distance = orvane::units::Distance::Meters(100);
        publish(msg("mock_monitor.0", message::ShotTrigger{key}));
        publish(msg("mock_monitor.0", message::BallFlight{key, ball}));
        publish(msg("mock_monitor.0", message::ShotFinished{key}));
    };
    EXPECT_EQ(get("/api/shots").body, "[]");
    for (std::uint32_t n = 1; n <= 1001; ++n) {
        shot_messages(n);
        if (n % 100 == 0 || n == 1001) {  // paced, so that the updater never falls a whole bus behind
            ASSERT_TRUE(eventually([&] {
                return get("/api/shots?limit=1").body.find("\"shot_number\":" + std::to_string(n) + ",") != std::string::npos;
            }));
        }
    }
    auto fifty = json::from_text<std::vector<event::ShotData>>(get("/api/shots").body);
    ASSERT_TRUE(fifty);
    ASSERT_EQ(fifty->size(), 50u);
    EXPECT_EQ(fifty->front().shot_number, 952u);
    EXPECT_EQ(fifty->back().shot_number, 1001u);
    auto all = json::from_text<std::vector<event::ShotData>>(get("/api/shots?limit=18446744073709551615").body);
    ASSERT_EQ(all->size(), 1000u);
    EXPECT_EQ(all->front().shot_number, 2u);
    EXPECT_EQ(get("/api/shots?limit=0").body, "[]");
    auto imperial = json::from_text<std::vector<event::ShotData>>(get("/api/shots?limit=1&units=imperial").body);
    EXPECT_EQ(imperial->at(0).ball->carry_distance->unit, orvane::units::DistanceUnit::Yards);
    auto unconverted = json::from_text<std::vector<event::ShotData>>(get("/api/shots?limit=1&units=Imperial").body);
    EXPECT_EQ(unconverted->at(0).ball->carry_distance->unit, orvane::units::DistanceUnit::Meters);

    const auto shot_json = json::to_json(fifty->front());
    auto converted = post_json("/api/shots/convert?units=imperial", shot_json);
    EXPECT_EQ(converted.status, 200);
    EXPECT_EQ(converted.body, json::to_json(fifty->front().to_unit_system(config::UnitSystem::Imperial)));
    EXPECT_EQ(converted.header("content-type"), "application/json");
    for (const char* word : {"Metric", "", "furlongs"}) {
        auto bad = post_json(std::string("/api/shots/convert?units=") + word, shot_json);
        EXPECT_EQ(bad.status, 400) << word;
        EXPECT_EQ(bad.body, "") << word;
    }
    // A carry past a double's range in yards is refused rather than answered with null.
    auto far = fifty->front();
    far.ball->carry_distance = orvane::units::Distance::Meters(1.7e308);
    auto refused = post_json("/api/shots/convert?units=imperial", json::to_json(far));
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, "a value of the shot is out of range in these units");
    EXPECT_EQ(post_json("/api/shots/convert?units=metric", json::to_json(far)).status, 200);
}

TEST_F(WebServer, ModeRequestReachesTheBusAndTheWebSocket) {
    start();
    auto client = started_client();
    ASSERT_TRUE(client);
    auto r = post_json("/api/mode", R"({"mode":"chipping"})");
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, "");
    const std::string expected = R"({"actor":"web","event":{"kind":"set_detection_mode","mode":"chipping"}})";
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) seen = client->read_text(2s) == expected;
    EXPECT_TRUE(seen);
}

TEST_F(WebServer, SettingsRoundTrip) {
    log::Capture capture;
    start();
    Responder responder(*channel_);
    EXPECT_EQ(get("/api/settings").body, config::to_json(system_->config().snapshot()));

    config::WrenfoldConfig posted = system_->config().snapshot();
    posted.mevo["0"] = config::MevoSection{};
    const auto body = config::to_json(posted);

    auto upsert = post_json("/api/settings?scope=mevo.0", body);
    EXPECT_EQ(upsert.status, 200);
    EXPECT_EQ(upsert.body, R"({"restarted":["mevo.0"]})");
    EXPECT_EQ(upsert.header("content-type"), "application/json");
    EXPECT_EQ(std::get<message::UpsertMevo>(responder.command(0)).section, posted.mevo["0"]);

    auto remove = post_json("/api/settings?scope=mevo.3", body);
    EXPECT_EQ(remove.body, R"({"stopped":["mevo.3"]})");
    EXPECT_EQ(std::get<message::Remove>(responder.command(1)).id, "mevo.3");

    auto replace = post_json("/api/settings", body);  // three started, nothing restarted or stopped
    EXPECT_EQ(replace.status, 200);
    EXPECT_EQ(replace.body, "{}");
    EXPECT_EQ(*std::get<message::ReplaceAll>(responder.command(2)).config, posted);

    auto unknown = post_json("/api/settings?scope=bogus.0", body);
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, "unknown scope 'bogus.0'");
    auto control = post_json("/api/settings?scope=x%0Ay", body);
    EXPECT_EQ(control.status, 400);
    EXPECT_TRUE(capture.contains(log::Level::Warn, routes_target, "config update: unknown scope 'bogus.0', ignoring request"));
    EXPECT_TRUE(capture.contains(log::Level::Warn, routes_target, "config update: unknown scope 'x\\ny', ignoring request"));
    // More sections than the program runs never reach the system actor.
    config::WrenfoldConfig crowded = posted;
    for (int i = 0; config::section_count(crowded) < 257; ++i)
        crowded.random_club[std::to_string(i)] = config::RandomClubSection{"R"};
    auto too_many = post_json("/api/settings", config::to_json(crowded));
    EXPECT_EQ(too_many.status, 422);
    EXPECT_EQ(too_many.body, "too many sections: 257 (at most 256)");
    EXPECT_TRUE(capture.contains(log::Level::Warn, routes_target, "config update: too many sections: 257 (at most 256)"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(responder.commands(), 3u);

    // nobody answers: 504, not a success
    responder.hold();
    auto timed_out = post_json("/api/settings?scope=mevo.0", body);
    EXPECT_EQ(timed_out.status, 504);
    EXPECT_EQ(timed_out.body, "timed out waiting for the configuration to be applied");
    EXPECT_TRUE(capture.contains(log::Level::Warn, routes_target, "config update: timed out waiting for ConfigOutcome"));
}

TEST_F(WebServer, ConcurrentSettingsPostsGetTheirOwnOutcome) {
    auto options = fast_options();
    options.timings.settings_wait = 5s;
    // The answer must come within the grace, counted from the stop: a busy machine can spend a
    // second of it before this test sees the server stopping and releases the answer.
    options.timings.shutdown_grace = 5s;
    start(options);
    Responder responder(*channel_);
    responder.hold();
    responder.answer_reversed();
    auto body = config::to_json(system_->config().snapshot());
    auto first = std::async(std::launch::async, [&] { return post_json("/api/settings?scope=mevo.1", body); });
    auto second = std::async(std::launch::async, [&] { return post_json("/api/settings?scope=gspro.2", body); });
    ASSERT_TRUE(eventually([&] { return responder.commands() == 2; }));
    responder.release();
    EXPECT_EQ(first.get().body, R"({"stopped":["mevo.1"]})");
    EXPECT_EQ(second.get().body, R"({"stopped":["gspro.2"]})");
}

TEST_F(WebServer, StateChangingRoutesRefuseForeignOrigins) {
    start();
    Responder responder(*channel_);
    const auto body = config::to_json(system_->config().snapshot());
    const std::string own = "http://" + bind_text();
    auto foreign = post_json("/api/settings", body, {{"Origin", "http://evil.example"}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_FALSE(foreign.has_header("access-control-allow-origin"));
    EXPECT_EQ(post_json("/api/mode", R"({"mode":"full"})", {{"Origin", "null"}}).status, 403);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(responder.commands(), 0u);
    EXPECT_EQ(post_json("/api/settings", body, {{"Origin", own}}).status, 200);
    EXPECT_EQ(post_json("/api/mode", R"({"mode":"full"})", {{"Origin", own}}).status, 202);
    // reading and converting stay open to every origin
    auto read = wrenfold::testing::http(port_, "GET", "/api/settings", "", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.header("access-control-allow-origin"), "*");
}

// One request with the given Host and Origin (none when empty) on a fresh connection.
HttpResponse request_as(std::uint16_t port, std::string_view method, std::string_view target, const std::string& host,
                        const std::string& origin, std::string_view body = {}) {
    auto socket = Socket::connect(port);
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    if (target == "/vnp") {
        req += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n";
    } else {
        req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + std::string(body);
    }
    socket.send_all(req);
    return wrenfold::testing::read_response(socket, target == "/vnp");
}

TEST_F(WebServer, WebSocketAndStateChangesRefuseOtherSitesAndReboundNames) {
    start();
    Responder responder(*channel_);
    const std::string port = std::to_string(port_);
    const std::string own = "127.0.0.1:" + port;
    // a page of another site may not open the stream
    auto foreign = request_as(port_, "GET", "/vnp", own, "http://evil.example");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(request_as(port_, "GET", "/vnp", own, "null").status, 403);
    // DNS rebinding: the page's origin and the Host agree, but the name is not this machine's
    const std::string evil = "evil.example:" + port;
    EXPECT_EQ(request_as(port_, "GET", "/vnp", evil, "http://" + evil).status, 403);
    EXPECT_EQ(request_as(port_, "POST", "/api/mode", evil, "http://" + evil, R"({"mode":"full"})").status, 403);
    EXPECT_EQ(request_as(port_, "POST", "/api/mode", evil, "", R"({"mode":"full"})").status, 403);
    const auto settings = config::to_json(system_->config().snapshot());
    EXPECT_EQ(request_as(port_, "POST", "/api/settings", evil, "http://" + evil, settings).status, 403);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(responder.commands(), 0u);
    EXPECT_FALSE(next_on_bus([](const message::WrenfoldMessage& m) {
        return std::holds_alternative<message::SetDetectionMode>(m.event);
    }, 100ms));
    // reading stays open to any name
    EXPECT_EQ(request_as(port_, "GET", "/api/status", evil, "http://" + evil).status, 200);

    // the server's own page, by address (a phone on the network), by localhost and by this
    // machine's name
    std::array<char, 256> name{};
    ::gethostname(name.data(), name.size() - 1);
    const std::string machine = name.data();
    for (const auto& host : {own, "192.168.1.20:" + port, "[::1]:" + port, "localhost:" + port, machine + ":" + port,
                             machine + ".local:" + port}) {
        EXPECT_EQ(request_as(port_, "GET", "/vnp", host, "http://" + host).status, 101) << host;
        EXPECT_EQ(request_as(port_, "POST", "/api/mode", host, "http://" + host, R"({"mode":"full"})").status, 202)
            << host;
    }
    // no Origin (the native dashboard, scripts) keeps working
    EXPECT_TRUE(started_client());
}

message::ActorStatus status_event(event::ActorStatus status) { return message::ActorStatus{status, {}}; }

TEST_F(WebServer, StatusTableHoldsWhatActorsReportedBeforeItStarted) {
    auto reports = std::make_shared<bus::ActorReports>();
    // the link connected before the web server subscribed, and never reports again
    reports->started("gspro.0");
    bus::BusSender link("gspro.0", *channel_, bus::make_shutdown_flag(), reports);
    link.send(message::WrenfoldMessage(message::ActorStatus{event::ActorStatus::Connected, {{"peer", "sim"}}}));
    message::DeviceTelemetry telemetry;
    telemetry.telemetry = message::Telemetry{{"ready", "true"}};
    link.send(message::WrenfoldMessage(telemetry));
    start(fast_options(), true, reports);
    auto entry = entry_after_sync("gspro.0");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, event::ActorStatus::Connected);
    EXPECT_EQ(entry->telemetry, (message::Telemetry{{"peer", "sim"}, {"ready", "true"}}));
    // a new client gets both in the replay
    auto client = started_client();
    ASSERT_TRUE(client);
    bool status_seen = false, telemetry_seen = false;
    for (int i = 0; i < 50 && !(status_seen && telemetry_seen); ++i) {
        const auto text = client->read_text(2s);
        status_seen = status_seen || text.find(R"("actor":"gspro.0","event":{"kind":"actor_status")") != std::string::npos;
        telemetry_seen = telemetry_seen || text.find(R"("actor":"gspro.0","event":{"kind":"device_telemetry")") != std::string::npos;
    }
    EXPECT_TRUE(status_seen && telemetry_seen);

    // and after the web server restarts
    client.reset();
    stop_and_wait();
    start(fast_options(), true, reports);
    entry = entry_after_sync("gspro.0");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, event::ActorStatus::Connected);
}

// Start-up's word on a section it did not start reaches every client that connects later,
// until an actor runs under that id.
TEST_F(WebServer, StandingAlertsAreReplayedUntilTheirActorStarts) {
    auto reports = std::make_shared<bus::ActorReports>();
    const message::Alert alert{orvane::message::Severity::Error, "section 'mevo.0' not started: track_pct: too high"};
    reports->publish_standing_alert("mevo.0", *channel_, msg("mevo.0", alert));
    start(fast_options(), true, reports);
    const auto alert_text = message::to_json(message::WrenfoldMessage("mevo.0", std::nullopt, alert));
    // Whether a new client's replay holds the alert: the replay comes before any live message.
    const auto replayed = [&] {
        auto client = started_client();
        EXPECT_TRUE(client);
        if (!client) return false;
        publish(msg("marker", message::Alert{orvane::message::Severity::Warn, "end of replay"}));
        bool seen = false;
        for (std::string text; (text = client->read_text(2s)).find("end of replay") == std::string::npos;) {
            if (text.empty()) return false;
            seen = seen || text == alert_text;
        }
        return seen;
    };
    EXPECT_TRUE(replayed());
    EXPECT_TRUE(replayed());

    reports->started("mevo.0");
    bus::BusSender mevo("mevo.0", *channel_, bus::make_shutdown_flag(), reports);
    mevo.send(message::WrenfoldMessage(status_event(event::ActorStatus::Connected)));
    ASSERT_TRUE(entry_after_sync("mevo.0"));
    EXPECT_FALSE(replayed());
}

TEST_F(WebServer, StoppedActorsLateMessagesDoNotBringItsEntryBack) {
    auto reports = std::make_shared<bus::ActorReports>();
    start(fast_options(), true, reports);
    auto run = [&](bus::SharedShutdownFlag flag) {
        reports->started("mock_monitor.1");
        return bus::BusSender("mock_monitor.1", *channel_, std::move(flag), reports);
    };
    auto first_flag = bus::make_shutdown_flag();
    auto first = run(first_flag);
    first.send(message::WrenfoldMessage(status_event(event::ActorStatus::Connected)));
    ASSERT_TRUE(entry_after_sync("mock_monitor.1"));

    // a scoped removal: the registry stops the actor, the outcome is published, then the
    // actor's thread ends with its final status
    first_flag->set();
    reports->stopped("mock_monitor.1");
    message::ConfigOutcome outcome;
    outcome.request_id = "abcd0123";
    outcome.stopped = {"mock_monitor.1"};
    publish(msg("system", outcome));
    first.send(message::WrenfoldMessage(status_event(event::ActorStatus::Disconnected)));
    message::DeviceTelemetry telemetry;
    telemetry.telemetry = message::Telemetry{{"battery", "5"}};
    first.send(message::WrenfoldMessage(telemetry));
    EXPECT_FALSE(entry_after_sync("mock_monitor.1"));
    EXPECT_FALSE(entry_after_sync("mock_monitor.1"));

    // started again: its reports count, and its predecessor's late ones still do not
    auto second = run(bus::make_shutdown_flag());
    second.send(message::WrenfoldMessage(status_event(event::ActorStatus::Connected)));
    first.send(message::WrenfoldMessage(status_event(event::ActorStatus::Disconnected)));
    auto entry = entry_after_sync("mock_monitor.1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, event::ActorStatus::Connected);
    EXPECT_FALSE(entry->telemetry.contains("battery"));
}

TEST_F(WebServer, WebSocketHandshakeReplayAndStreaming) {
    log::Capture capture;
    start();
    message::DeviceTelemetry telemetry;
    telemetry.model = "M";
    publish(msg("mock_monitor.7", message::ActorStatus{event::ActorStatus::Connected, {{"k", "v"}}}));
    publish(msg("mock_monitor.7", telemetry));
    ASSERT_TRUE(eventually([&] { return get("/api/status").body.find("mock_monitor.7") != std::string::npos; }));

    auto client = WsClient::connect(port_);
    ASSERT_TRUE(client);
    // ignored before a valid start
    client->send_text("not json");
    client->send_text(R"({"kind":"Start","version":["0.1.0"]})");
    client->send_text(R"({"kind":"start","version":["0.1.0"]} x)");
    client->send_text(R"({"cmd":"mode","mode":"full"})");
    client->send_frame(2, "binary");
    EXPECT_FALSE(client->read(300ms));
    client->send_text(R"(["start","",["0.2.0","0.1.0"]])");
    const auto init = client->read_text();
    const auto m = wrenfold::testing::Pattern(R"re(\{"actor_id":"(ws\.[0-9a-f]{8})","global_state":\{"club_info":null,"handed":null,"mode":null,"player_info":null\},"kind":"init","version":"0\.1\.0"\})re").match(init);
    ASSERT_TRUE(m) << init;
    const std::string actor_id = (*m)[1];
    EXPECT_TRUE(capture.contains(log::Level::Info, ws_target,
                                 "ws: client 'anonymous' connected (actor_id=" + actor_id + ", version=0.1.0)"));

    // replay: the stored statuses, then the stored telemetry
    bool status_seen = false, telemetry_seen = false;
    while (!telemetry_seen) {
        auto text = client->read_text(2s);
        ASSERT_FALSE(text.empty());
        if (text == message::to_json(message::WrenfoldMessage("mock_monitor.7", std::nullopt,
                                                              message::ActorStatus{event::ActorStatus::Connected, {{"k", "v"}}}))) {
            status_seen = true;
        } else if (text == message::to_json(message::WrenfoldMessage("mock_monitor.7", std::nullopt, telemetry))) {
            EXPECT_TRUE(status_seen);
            telemetry_seen = true;
        }
    }
    EXPECT_TRUE(web_status_with("websockets", "1"));

    // live messages, and the mode command coming back under the session's id
    publish(msg("someone", message::Alert{orvane::message::Severity::Error, "live"}));
    client->send_text(R"({"cmd":"mode","mode":"putting"})");
    client->send_text(R"({"kind":"start","version":["0.1.0"]})");  // a second start is no command
    bool alert_seen = false, mode_seen = false;
    const std::string mode_text = R"({"actor":")" + actor_id + R"(","event":{"kind":"set_detection_mode","mode":"putting"}})";
    for (int i = 0; i < 200 && !(alert_seen && mode_seen); ++i) {
        auto text = client->read_text(2s);
        alert_seen = alert_seen || text == R"({"actor":"someone","event":{"kind":"alert","severity":"error","message":"live"}})";
        mode_seen = mode_seen || text == mode_text;
    }
    EXPECT_TRUE(alert_seen);
    EXPECT_TRUE(mode_seen);

    client->send_frame(8, "");  // close
    EXPECT_TRUE(web_status_with("websockets", "0"));
    EXPECT_TRUE(eventually([&] {
        return capture.contains(log::Level::Info, ws_target, "ws: client 'anonymous' disconnected (actor_id=" + actor_id + ")");
    }));
}

TEST_F(WebServer, UnsupportedVersionIsRefused) {
    log::Capture capture;
    start();
    auto client = WsClient::connect(port_);
    ASSERT_TRUE(client);
    client->send_text(R"({"kind":"start","name":"old\ndash","version":["0.2.0"]})");
    EXPECT_EQ(client->read_text(),
              R"({"kind":"alert","message":"No compatible VNP version. Server supports: 0.1.0","severity":"critical"})");
    auto close = client->read();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 8);
    EXPECT_EQ(close->payload, "");  // no status code
    EXPECT_TRUE(capture.contains(log::Level::Warn, ws_target, "ws: client 'old\\ndash' has no compatible VNP version"));
}

TEST_F(WebServer, SlowClientLagsAndContinues) {
    log::Capture capture;
    // The slow client is silent until the fast one has read the whole flood, which takes a
    // busy machine tens of seconds: it is not closed as a silent peer meanwhile.
    auto options = fast_options();
    options.timings.ws_idle_timeout = 10min;
    start(options);
    auto slow = WsClient::connect(port_, 4096);
    ASSERT_TRUE(slow);
    slow->send_text(R"({"kind":"start","name":"slow","version":["0.1.0"]})");
    ASSERT_FALSE(slow->read_text().empty());
    auto fast = started_client("fast");
    ASSERT_TRUE(fast);
    const std::string filler(4096, 'x');
    for (int i = 0; i < 4000; ++i) publish(msg("flood", message::Alert{orvane::message::Severity::Warn, filler}));
    publish(msg("flood", message::Alert{orvane::message::Severity::Warn, "last"}));
    // the reading client gets everything in time; the status route stays available
    EXPECT_EQ(get("/api/status").status, 200);
    bool last = false;
    for (int i = 0; i < 5000 && !last; ++i) last = fast->read_text(5s).find(R"("message":"last")") != std::string::npos;
    EXPECT_TRUE(last);
    // the slow one resumes: it is told of the loss and still gets the newest message
    last = false;
    for (int i = 0; i < 5000 && !last; ++i) last = slow->read_text(5s).find(R"("message":"last")") != std::string::npos;
    EXPECT_TRUE(last);
    EXPECT_TRUE(log_has_prefix(capture, log::Level::Warn, ws_target, "ws: lagged "));
}

TEST_F(WebServer, BadInputLeavesEveryoneElseServed) {
    auto options = fast_options();
    options.limits.pending_sessions = 3;
    start(options);
    auto healthy = started_client("healthy");
    ASSERT_TRUE(healthy);

    auto garbage = Socket::connect(port_);
    garbage.send_all("GARBAGE\r\n\r\n");
    EXPECT_EQ(wrenfold::testing::read_response(garbage).status, 400);

    // a body shorter than announced: the connection times out without an answer
    auto liar = Socket::connect(port_);
    liar.send_all("POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{}");
    // idle keep-alive connection
    auto idle = Socket::connect(port_);
    EXPECT_EQ(get("/api/status").status, 200);
    EXPECT_TRUE(liar.closed_within(3s));
    EXPECT_TRUE(idle.closed_within(3s));

    // invalid UTF-8 in a text frame, and an oversized message, end only that session
    auto bad_text = started_client("bad");
    ASSERT_TRUE(bad_text);
    bad_text->send_text("\xff\xfe");
    EXPECT_TRUE(bad_text->socket().closed_within(3s));
    auto too_big = started_client("big");
    ASSERT_TRUE(too_big);
    too_big->send_text(std::string(70 * 1024, 'a'));
    EXPECT_TRUE(too_big->socket().closed_within(3s));

    // clients that never start: the oldest are closed to make room
    std::vector<WsClient> silent;
    for (int i = 0; i < 5; ++i) silent.push_back(*WsClient::connect(port_));
    EXPECT_TRUE(silent[0].socket().closed_within(3s));
    EXPECT_TRUE(silent[1].socket().closed_within(3s));
    EXPECT_FALSE(silent[4].socket().closed_within(200ms));
    EXPECT_TRUE(started_client("late"));

    publish(msg("x", message::Alert{orvane::message::Severity::Warn, "still here"}));
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) seen = healthy->read_text(2s).find("still here") != std::string::npos;
    EXPECT_TRUE(seen);
}

TEST_F(WebServer, SilentConnectionsGiveWayToNewClients) {
    // the production slot count and header time-out, and both ends' sockets in this process
    const WebOptions production;
    const auto slots = production.limits.connections;
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlim_t wanted = 4 * slots + 256;
    if (files.rlim_cur < wanted) {
        if (files.rlim_max < wanted) GTEST_SKIP() << "needs " << wanted << " open files";
        files.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    auto options = fast_options();
    options.timings.header_timeout = production.timings.header_timeout;
    options.limits.connections = slots;
    start_unprobed(options);
    // as many hosts as it takes, each holding its share of the slots
    const auto host = [&](std::size_t i) {
        return "127.0.0." + std::to_string(2 + i / production.limits.connections_per_address);
    };
    std::vector<Socket> silent;
    for (std::size_t i = 0; i < slots; ++i) {
        silent.push_back(Socket::connect_from(host(i), port_));
        ASSERT_TRUE(silent.back().valid());
    }
    // every slot is held: the newcomer is answered and the oldest silent connection made room
    EXPECT_EQ(get("/api/status").status, 200);
    EXPECT_TRUE(silent[0].closed_within(2s));
    // reconnecting does not win the slots back: the next newcomer takes the next oldest
    silent.push_back(Socket::connect_from(host(0), port_));
    EXPECT_EQ(get("/api/status").status, 200);
    EXPECT_TRUE(silent[1].closed_within(2s));
    EXPECT_FALSE(silent.back().closed_within(100ms));
}

TEST_F(WebServer, AHeaderMustArriveWithinItsTime) {
    auto options = fast_options();
    options.timings.header_timeout = 1500ms;
    options.timings.idle_timeout = 10s;  // only the header time counts here
    start(options);
    using clock = std::chrono::steady_clock;

    const auto silent_since = clock::now();
    auto silent = Socket::connect(port_);

    // a header sent in pieces within the time is served
    auto pieces = Socket::connect(port_);
    const auto request = wrenfold::testing::build_request("GET", "/api/status", port_, {}, "");
    for (std::size_t at = 0; at < request.size(); at += 20) {
        ASSERT_TRUE(pieces.send_all(std::string_view(request).substr(at, 20)));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(wrenfold::testing::read_response(pieces).status, 200);

    // a header still coming in at the deadline is cut off, however steadily it trickles
    const auto loris_since = clock::now();
    auto loris = Socket::connect(port_);
    loris.send_all("GET /api/status HTTP/1.1\r\n");
    bool cut = false;
    for (int i = 0; i < 60 && !cut; ++i) cut = !loris.send_all("X-Pad: 1\r\n") || loris.closed_within(100ms);
    EXPECT_TRUE(cut);
    EXPECT_GE(clock::now() - loris_since, options.timings.header_timeout);

    EXPECT_TRUE(silent.closed_within(5s));
    EXPECT_GE(clock::now() - silent_since, options.timings.header_timeout);

    // a kept-alive connection gets the full time again after each answer
    auto kept = Socket::connect(port_);
    std::this_thread::sleep_for(1s);
    kept.send_all(wrenfold::testing::build_request("GET", "/api/status", port_, {}, "", false));
    ASSERT_EQ(wrenfold::testing::read_response(kept).status, 200);
    EXPECT_FALSE(kept.closed_within(1s));
    EXPECT_TRUE(kept.closed_within(5s));
}

TEST_F(WebServer, SessionsAndRequestsInFlightAreNotEvicted) {
    auto options = fast_options();
    options.limits.connections = 3;
    options.timings.header_timeout = 10s;
    options.timings.body_timeout = 10s;
    options.timings.idle_timeout = 10s;
    options.timings.settings_wait = 5s;
    start_unprobed(options);
    auto session = started_client("quiet");
    ASSERT_TRUE(session);
    Responder responder(*channel_);
    responder.hold();
    const auto settings = config::to_json(system_->config().snapshot());
    auto answer = std::async(std::launch::async, [&] { return post_json("/api/settings?scope=webserver.0", settings); });
    ASSERT_TRUE(eventually([&] { return responder.commands() == 1; }));
    // a request whose body is still on its way
    const auto partial_post = [&] {
        auto socket = Socket::connect(port_);
        socket.send_all("POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                        "\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n{\"mode\"");
        return socket;
    };
    auto reading = partial_post();
    // the server has its header: it is a request now, not a connection waiting for one
    ASSERT_TRUE(web_status_with("requests", "3"));
    auto silent = Socket::connect(port_);

    // every slot is held: only the silent connection gives way
    EXPECT_EQ(get("/api/status").status, 200);
    EXPECT_TRUE(silent.closed_within(2s));
    EXPECT_FALSE(reading.closed_within(200ms));
    publish(msg("x", message::Alert{orvane::message::Severity::Warn, "still streaming"}));
    bool streamed = false;
    for (int i = 0; i < 100 && !streamed; ++i) streamed = session->read_text(2s).find("still streaming") != std::string::npos;
    EXPECT_TRUE(streamed);

    // with a request in flight on every slot, a newcomer is refused (once the last one has left)
    Socket third;
    ASSERT_TRUE(eventually([&] {
        third = partial_post();
        return !third.closed_within(100ms);
    }));
    ASSERT_TRUE(web_status_with("requests", "5"));
    EXPECT_EQ(get("/api/status").status, 503);

    // the requests held through all this are answered
    ASSERT_TRUE(reading.send_all(":\"full\"}"));
    EXPECT_EQ(wrenfold::testing::read_response(reading).status, 202);
    responder.release();
    auto r = answer.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"restarted":["webserver.0"]})");
}

TEST_F(WebServer, SessionsAndIdleKeepAliveConnectionsDoNotLockTheApiOut) {
    auto options = fast_options();
    options.limits.connections = 2;
    options.limits.websocket_sessions = 3;
    options.timings.header_timeout = 10s;
    options.timings.idle_timeout = 10s;
    start(options);
    std::this_thread::sleep_for(100ms);  // the start-up probes have left
    // quiet sessions hold session slots, not HTTP ones
    std::vector<WsClient> sessions;
    for (int i = 0; i < 3; ++i) {
        auto client = started_client("quiet");
        ASSERT_TRUE(client);
        sessions.push_back(std::move(*client));
    }
    EXPECT_EQ(get("/api/status").status, 200);
    // with every session slot held by a started session, one more is refused
    auto refused = Socket::connect(port_);
    refused.send_all("GET /vnp HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(wrenfold::testing::read_response(refused).status, 503);
    // the refused connection may still hold its slot for a moment after its answer
    EXPECT_TRUE(eventually([&] { return get("/api/status").status == 200; }));

    // two keep-alive connections idle after a request: a newcomer takes the older one's slot
    std::vector<Socket> kept;
    for (int i = 0; i < 2; ++i) {
        // the last request's connection may hold its slot for a moment after its answer
        ASSERT_TRUE(eventually([&] {
            auto socket = Socket::connect(port_);
            socket.send_all(wrenfold::testing::build_request("GET", "/api/status", port_, {}, "", false));
            if (wrenfold::testing::read_response(socket).status != 200) return false;
            kept.push_back(std::move(socket));
            return true;
        }));
    }
    // a kept connection registers as idle once it loops back for its next request, so the
    // newcomer may have to try again
    EXPECT_TRUE(eventually([&] { return get("/api/status").status == 200; }));
    // an idle keep-alive connection gave way (the longest waiting, normally the first)
    const bool first_closed = kept[0].closed_within(2s);
    EXPECT_TRUE(first_closed || kept[1].closed_within(2s));
}

TEST_F(WebServer, SessionsWhosePeerStopsAnsweringAreClosed) {
    auto options = fast_options();
    options.timings.ws_idle_timeout = 1s;
    start(options);
    auto answering = started_client("answering");
    ASSERT_TRUE(answering);
    auto silent = started_client("silent");
    ASSERT_TRUE(silent);
    ASSERT_TRUE(web_status_with("websockets", "2"));
    // one client keeps reading, which answers the server's pings; the other never answers
    std::atomic<bool> reading{true};
    std::atomic<bool> seen{false};
    std::thread reader([&] {
        while (reading && !seen)
            if (auto m = answering->read(1s); m && m->payload.find("still streaming") != std::string::npos) seen = true;
    });
    EXPECT_TRUE(silent->socket().closed_within(10s));
    EXPECT_TRUE(web_status_with("websockets", "1"));
    publish(msg("x", message::Alert{orvane::message::Severity::Warn, "still streaming"}));
    EXPECT_TRUE(eventually([&] { return seen.load(); }));
    reading = false;
    reader.join();
}

TEST_F(WebServer, ShutdownDoesNotWaitForIdleClients) {
    start();
    auto session = started_client();
    ASSERT_TRUE(session);
    auto pending = WsClient::connect(port_);
    ASSERT_TRUE(pending);
    auto idle = Socket::connect(port_);
    auto kept = Socket::connect(port_);
    kept.send_all(wrenfold::testing::build_request("GET", "/api/status", port_, {}, "", false));
    EXPECT_EQ(wrenfold::testing::read_response(kept).status, 200);
    const auto stopped_at = std::chrono::steady_clock::now();
    actor_->stop();
    EXPECT_TRUE(eventually([&] { return !Socket::connect(port_).valid(); }, 1s));  // the acceptor closes at once
    EXPECT_TRUE(idle.closed_within(2s));
    EXPECT_TRUE(kept.closed_within(2s));
    EXPECT_TRUE(session->socket().closed_within(2s));
    EXPECT_TRUE(pending->socket().closed_within(2s));
    stop_and_wait();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
}

TEST_F(WebServer, InFlightSettingsPostIsAnsweredDuringShutdown) {
    auto options = fast_options();
    options.timings.settings_wait = 5s;
    // The answer must come within the grace, counted from the stop: a busy machine can spend a
    // second of it before this test sees the server stopping and releases the answer.
    options.timings.shutdown_grace = 5s;
    start(options);
    Responder responder(*channel_);
    responder.hold();
    auto body = config::to_json(system_->config().snapshot());
    auto answer = std::async(std::launch::async, [&] { return post_json("/api/settings?scope=webserver.0", body); });
    ASSERT_TRUE(eventually([&] { return responder.commands() == 1; }));
    actor_->stop();  // what the system actor does before it restarts this server
    EXPECT_TRUE(eventually([&] { return !Socket::connect(port_).valid(); }, 1s));
    responder.release();
    auto r = answer.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"restarted":["webserver.0"]})");
}

// The registry's stop: once joined, the old server's thread is gone with its listening socket,
// so its successor binds the same port on its first try (a failed one would wait 3 s).
TEST_F(WebServer, AJoinedServerHasLetGoAndItsSuccessorBindsAtOnce) {
    log::Capture capture;
    auto options = fast_options();
    options.timings.bind_retry = WebOptions{}.timings.bind_retry;
    start(options);
    auto session = started_client();
    ASSERT_TRUE(session);
    auto kept = Socket::connect(port_);
    kept.send_all(wrenfold::testing::build_request("GET", "/api/status", port_, {}, "", false));
    ASSERT_EQ(wrenfold::testing::read_response(kept).status, 200);

    web_flag_->set();
    actor_->stop();
    EXPECT_TRUE(actor_->join_until(std::chrono::steady_clock::now() + actors::Registry::kStopBound));
    EXPECT_TRUE(wrenfold::testing::thread_gone("webserver.0"));
    EXPECT_EQ(channel_->receiver_count(), 1u);  // only the tap: the server's receivers went with it
    EXPECT_TRUE(session->socket().closed_within(1s));
    actor_.reset();

    start(options);
    EXPECT_TRUE(capture.contains(log::Level::Info, web_target, "web server listening on " + bind_text()));
    EXPECT_FALSE(log_has_prefix(capture, log::Level::Warn, web_target, "web server: failed to bind"));
    EXPECT_EQ(get("/api/status").status, 200);
}

TEST_F(WebServer, ActorLifecycle) {
    // stop before start, and twice, does nothing
    WebActor idle(bind_addr(), fast_options());
    idle.stop();
    idle.stop();

    start();
    // the thread is named by the actor id
    EXPECT_TRUE(wrenfold::testing::thread_named("webserver.0"));

    // a second start stops the first server; the second binds once the port is free
    bus::BusSender sender("webserver.0", *channel_, bus::make_shutdown_flag());
    actor_->start(system_, sender, sender.subscribe());
    EXPECT_TRUE(eventually([&] { return channel_->receiver_count() == 2; }, 5s));  // tap + the new updater
    EXPECT_TRUE(listening());
}

}  // namespace
