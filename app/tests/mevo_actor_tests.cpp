// The Mevo actor against the loopback device simulator, observed on the bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/src/actors/mevo/actor.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "app/tests/support/in_doubt.hpp"
#include "app/tests/support/pattern.hpp"
#include "testing/wait.hpp"
#include "kestrum/src/protocol/camera.hpp"
#include "kestrum/tests/support/simulator.hpp"

// Named: the device actors' tests share one unit.
namespace mevo_actor_tests {
namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using actors::mevo::MevoActor;
using actors::mevo::MevoTimings;
using config::ShotDetectionMode;
using kestrum::test::MevoSimulator;
using kestrum::test::SimScript;
using message::WrenfoldMessage;
using wrenfold::testing::BusProbe;

const std::string kId = "mevo.0";
constexpr std::string_view kTarget = "wrenfold::actors::mevo";
const kestrum::Bytes kCorruptFrame = {0xF0, 0x10, 0x30, 0xE3, 0x41, 0x00, 0x00, 0xF1};  // bad checksum

bool is_status(const WrenfoldMessage& m, event::ActorStatus status) {
    const auto* s = std::get_if<message::ActorStatus>(&m.event);
    return s && s->status == status;
}

MevoTimings fast() {
    MevoTimings t;
    t.backoff_step = 20ms;
    t.stale = 2s;
    t.warmup = 300ms;
    t.client.keepalive_interval = 100ms;
    t.client.calibration = 100ms;
    t.client.drain = 200ms;
    return t;
}

// For shots checked whole: the session's own drain and silence bound. The shortened ones are
// shorter than the pace at which the shot's messages reach the bus (one per 100 ms after a
// burst), so a busy machine could end a shot before its club result, or the session.
MevoTimings whole() {
    MevoTimings t = fast();
    t.client.drain = kestrum::Timers{}.drain;
    t.stale = MevoTimings{}.stale;
    return t;
}

net::SocketAddr loopback(std::uint16_t port) { return *net::SocketAddr::parse("127.0.0.1:" + std::to_string(port)); }

class MevoActorTest : public ::testing::Test {
protected:
    void SetUp() override { log::set_filter("wrenfold=info"); }
    void TearDown() override {
        if (flag_ && !flag_->is_set()) {
            flag_->set();
            EXPECT_TRUE(probe_.next([](const WrenfoldMessage& m) {
                return m.actor == kId && is_status(m, event::ActorStatus::Disconnected);
            }));
            EXPECT_TRUE(actor_->join_until(std::chrono::steady_clock::now() + 3s));
        }
    }

    void start(net::SocketAddr address, actors::mevo::MevoSettings settings = {}, MevoTimings timings = fast(),
               ShotDetectionMode mode = ShotDetectionMode::Full) {
        flag_ = bus::make_shutdown_flag();
        bus::BusSender sender(kId, bus_, flag_);
        auto receiver = sender.subscribe();
        actor_ = std::make_unique<MevoActor>(address, std::move(settings), mode, timings);
        actor_->start(nullptr, std::move(sender), std::move(receiver));
    }

    template <class E>
    std::optional<WrenfoldMessage> next(std::function<bool(const E&)> match = [](const E&) { return true; },
                                        std::chrono::milliseconds timeout = 10s) {
        return probe_.next(
            [&](const WrenfoldMessage& m) {
                const auto* e = std::get_if<E>(&m.event);
                return m.actor == kId && e && match(*e);
            },
            timeout);
    }

    void send(message::WrenfoldEvent e) { tester_.send(WrenfoldMessage(std::move(e))); }
    void request(ShotDetectionMode mode) { send(message::SetDetectionMode{mode, std::nullopt}); }

    // Sets the shutdown flag and collects what the actor publishes until its disconnected
    // status; the thread must then end within the registry's join bound.
    std::vector<WrenfoldMessage> shut_down() {
        std::vector<WrenfoldMessage> seen;
        flag_->set();
        const auto stopped_at = std::chrono::steady_clock::now();
        EXPECT_TRUE(probe_.next([&](const WrenfoldMessage& m) {
            if (m.actor != kId) return false;
            seen.push_back(m);
            return is_status(m, event::ActorStatus::Disconnected);
        }));
        EXPECT_TRUE(actor_->join_until(stopped_at + 3s));
        return seen;
    }

    bus::ChannelSender bus_ = bus::make_channel().first;
    BusProbe probe_{bus_};
    bus::BusSender tester_{"tester", bus_, bus::make_shutdown_flag()};
    bus::SharedShutdownFlag flag_;
    std::unique_ptr<MevoActor> actor_;
};

bool ready_is(const message::DeviceTelemetry& t, const char* value) {
    return t.telemetry && t.telemetry->count("ready") && t.telemetry->at("ready") == value;
}

std::vector<kestrum::Bytes> mode_payloads(const MevoSimulator& sim, std::size_t skip = 0) {
    std::vector<kestrum::Bytes> out;
    std::size_t seen = 0;
    for (const auto& f : sim.received())
        if (f.type_id == 0xA5 && seen++ >= skip) out.push_back(f.payload);
    return out;
}

std::size_t count_of(const log::Capture& capture, log::Level level, std::string_view text) {
    const auto records = capture.records();
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const log::Record& r) {
        return r.level == level && r.target == kTarget && r.message == text;
    }));
}

std::size_t count_starting(const log::Capture& capture, log::Level level, std::string_view prefix) {
    const auto records = capture.records();
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const log::Record& r) {
        return r.level == level && r.target == kTarget && r.message.starts_with(prefix);
    }));
}

TEST_F(MevoActorTest, SessionAndShot) {
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Starting; }));
    const auto full = next<message::DeviceTelemetry>([](const auto& t) { return t.manufacturer.has_value(); });
    ASSERT_TRUE(full);
    const auto& t = std::get<message::DeviceTelemetry>(full->event);
    EXPECT_EQ(t.manufacturer, "FlightScope");
    EXPECT_EQ(t.model, "MEVO+ FW 1.2.3");
    EXPECT_EQ(full->device, "FS-Mevo-4711");
    EXPECT_EQ(t.telemetry->at("ready"), "false");
    EXPECT_EQ(t.telemetry->at("tilt"), "1.5");
    EXPECT_EQ(t.telemetry->at("roll"), "0.5");
    EXPECT_EQ(t.telemetry->at("external_power"), "true");
    ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Connected; }));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));

    sim.send_shot();
    const auto trigger = next<message::ShotTrigger>();
    ASSERT_TRUE(trigger);
    const auto key = std::get<message::ShotTrigger>(trigger->event).key;
    EXPECT_EQ(key.shot_number, 1u);
    EXPECT_TRUE(wrenfold::testing::Pattern(wrenfold::testing::kShotId).match(key.shot_id));
    const auto flight = next<message::BallFlight>();
    ASSERT_TRUE(flight);
    const auto& ball = *std::get<message::BallFlight>(flight->event).ball;
    EXPECT_EQ(std::get<message::BallFlight>(flight->event).key, key);
    EXPECT_EQ(ball.launch_speed->value, 67.2);
    EXPECT_EQ(ball.launch_azimuth, 1.5);  // signs inverted
    EXPECT_EQ(ball.sidespin_rpm, 320);
    EXPECT_EQ(ball.carry_distance->value, 180.5);
    const auto club = next<message::ClubPath>();
    ASSERT_TRUE(club);
    EXPECT_EQ(std::get<message::ClubPath>(club->event).key, key);
    const auto finished = next<message::ShotFinished>();
    ASSERT_TRUE(finished);
    EXPECT_EQ(std::get<message::ShotFinished>(finished->event).key, key);
}

TEST_F(MevoActorTest, RefusedPortRetriesWithGrowingWaits) {
    start(loopback(kestrum::test::refused_address().sin_port == 0 ? 1 : ntohs(kestrum::test::refused_address().sin_port)));
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Starting; }));
        const auto alert = next<message::Alert>();
        ASSERT_TRUE(alert);
        EXPECT_EQ(std::get<message::Alert>(alert->event).message.rfind("Device connection error: I/O error: Connection refused", 0), 0u);
    }
}

TEST_F(MevoActorTest, ModeChangeWhileArmedAndNewSessionsStartInTheLastMode) {
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    send(message::SetDetectionMode{ShotDetectionMode::Putting, std::nullopt});
    ASSERT_TRUE(sim.wait_for([](const std::vector<kestrum::RawFrame>& frames) {
        return std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == 0xA5 && f.payload == kestrum::Bytes{2, 0, 3}; });
    }));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    // After a drop the next session starts in putting, not in the mode the actor was built with.
    const auto before = sim.count(0xA5);
    sim.drop_connection();
    ASSERT_TRUE(sim.wait_for([&](const std::vector<kestrum::RawFrame>& frames) {
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == 0xA5; })) > before;
    }));
    const auto frames = sim.received();
    const auto last_mode = std::find_if(frames.rbegin(), frames.rend(), [](const auto& f) { return f.type_id == 0xA5; });
    EXPECT_EQ(last_mode->payload, (kestrum::Bytes{2, 0, 3}));
    EXPECT_EQ(sim.connections(), 2u);
}

// A whole session with a shot at debug level, with and without a network name: the password
// is in no log line and no bus message.
TEST_F(MevoActorTest, DebugLoggingNeverShowsThePassword) {
    for (const std::string ssid : {"FS-Mevo-4711", ""}) {
        SCOPED_TRACE(ssid);
        log::set_filter("wrenfold=debug,audit=debug");
        log::Capture capture;
        SimScript script;
        script.ssid = ssid;
        MevoSimulator sim(script);
        start(loopback(sim.port()));
        std::string bus_text;
        const auto record_until = [&](auto done) {
            return probe_.next([&](const WrenfoldMessage& m) {
                bus_text += message::to_json(m);
                return m.actor == kId && done(m);
            });
        };
        ASSERT_TRUE(record_until([](const WrenfoldMessage& m) {
            const auto* t = std::get_if<message::DeviceTelemetry>(&m.event);
            return t && ready_is(*t, "true");
        }));
        sim.send_shot();
        ASSERT_TRUE(record_until([](const WrenfoldMessage& m) { return std::holds_alternative<message::ShotFinished>(m.event); }));
        shut_down();
        log::set_filter("wrenfold=info");
        EXPECT_EQ(bus_text.find("fairway"), std::string::npos) << bus_text;
        for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("fairway"), std::string::npos) << r.message;
        EXPECT_TRUE(capture.contains(log::Level::Info, "wrenfold::actors::mevo",
                                     "device identity: " + (ssid.empty() ? kId : ssid)));
        EXPECT_FALSE(capture.records().empty());
    }
}

// A request equal to a pending deferred change does nothing; a request back to the current
// mode drops it, so the device stays where the system is.
TEST_F(MevoActorTest, RequestBackToTheCurrentModeDropsTheDeferredChange) {
    log::Capture capture;
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    const std::size_t modes_before = sim.count(0xA5);
    // A trigger alone holds the shot open: the device is not armed and changes wait.
    sim.send(kestrum::BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("BALL TRIGGER"));
    ASSERT_TRUE(next<message::ShotTrigger>());
    request(ShotDetectionMode::Putting);
    request(ShotDetectionMode::Putting);
    request(ShotDetectionMode::Full);
    ASSERT_TRUE(wrenfold::testing::eventually([&] {
        return capture.contains(log::Level::Info, kTarget, "deferred mode change to Putting dropped (back to Full)");
    }));
    EXPECT_EQ(count_of(capture, log::Level::Info, "deferred mode change to Putting (operation in progress)"), 1u);

    sim.send_shot();
    ASSERT_TRUE(next<message::ShotFinished>());
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    // The next change is the first mode command since the shot: nothing was applied after it.
    request(ShotDetectionMode::Chipping);
    ASSERT_TRUE(sim.wait_for([&](const std::vector<kestrum::RawFrame>& frames) {
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == 0xA5; })) > modes_before;
    }));
    EXPECT_EQ(mode_payloads(sim, modes_before), (std::vector<kestrum::Bytes>{{2, 0, 5}}));
}

// A change asked for during a shot waits for the shot's end and is then applied.
TEST_F(MevoActorTest, ChangeDuringAShotIsAppliedAfterIt) {
    log::Capture capture;
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    const std::size_t modes_before = sim.count(0xA5);
    sim.send(kestrum::BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("BALL TRIGGER"));
    ASSERT_TRUE(next<message::ShotTrigger>());
    request(ShotDetectionMode::Putting);
    ASSERT_TRUE(wrenfold::testing::eventually([&] {
        return capture.contains(log::Level::Info, kTarget, "deferred mode change to Putting (operation in progress)");
    }));
    EXPECT_EQ(sim.count(0xA5), modes_before);
    sim.send_shot();
    ASSERT_TRUE(next<message::ShotFinished>());
    ASSERT_TRUE(sim.wait_for([&](const std::vector<kestrum::RawFrame>& frames) {
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == 0xA5; })) > modes_before;
    }));
    EXPECT_EQ(mode_payloads(sim, modes_before), (std::vector<kestrum::Bytes>{{2, 0, 3}}));
    EXPECT_TRUE(capture.contains(log::Level::Info, kTarget, "applying deferred mode change to Putting wire=putting(3)"));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
}

// Changes that come while one is under way wait and merge into the latest: the device gets
// one reconfiguration at a time and ends in the last mode asked for.
TEST_F(MevoActorTest, ChangesDuringAReconfigurationMergeIntoTheLatest) {
    log::Capture capture;
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    const std::size_t modes_before = sim.count(0xA5);
    sim.update([](SimScript& s) { s.stop_reading = true; });  // the device takes its time
    request(ShotDetectionMode::Putting);
    request(ShotDetectionMode::Chipping);
    request(ShotDetectionMode::Full);
    request(ShotDetectionMode::Chipping);
    ASSERT_TRUE(wrenfold::testing::eventually([&] {
        return count_of(capture, log::Level::Info, "deferred mode change to Chipping (operation in progress)") == 2;
    }));
    EXPECT_EQ(count_of(capture, log::Level::Info, "deferred mode change to Full (operation in progress)"), 1u);
    sim.update([](SimScript& s) { s.stop_reading = false; });

    ASSERT_TRUE(sim.wait_for([&](const std::vector<kestrum::RawFrame>& frames) {
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == 0xA5; })) >= modes_before + 2;
    }));
    ASSERT_TRUE(wrenfold::testing::eventually([&] {
        return capture.contains(log::Level::Info, kTarget, "armed -- mode=chipping(5) -- waiting for shots");
    }));
    EXPECT_EQ(mode_payloads(sim, modes_before), (std::vector<kestrum::Bytes>{{2, 0, 3}, {2, 0, 5}}));
    EXPECT_EQ(count_of(capture, log::Level::Info, "mode change: Full -> Putting wire=putting(3)"), 1u);
    EXPECT_EQ(count_of(capture, log::Level::Info, "applying deferred mode change to Chipping wire=chipping(5)"), 1u);
    EXPECT_EQ(count_starting(capture, log::Level::Info, "mode change: "), 1u);
}

// Without a network name the actor id names the device (never the password), so telemetry
// and readiness are still published.
TEST_F(MevoActorTest, WithoutANetworkNameTheActorIdNamesTheDevice) {
    SimScript script;
    script.ssid = "";
    MevoSimulator sim(script);
    start(loopback(sim.port()));
    const auto full = next<message::DeviceTelemetry>([](const auto& t) { return t.manufacturer.has_value(); });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->device, kId);
    const auto ready = next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); });
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->device, kId);
}

TEST_F(MevoActorTest, ShotTextSwallowedByAnOperationIsAWarning) {
    log::Capture capture;
    SimScript script;
    script.silent = true;
    MevoSimulator sim(script);
    start(loopback(sim.port()));
    ASSERT_TRUE(sim.wait_for([](const auto& frames) { return !frames.empty(); }));  // the handshake runs
    sim.send(kestrum::BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("BALL TRIGGER"));
    sim.send(kestrum::BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("PROCESSED"));
    // One shot: its "PROCESSED" is its trigger's.
    EXPECT_TRUE(wrenfold::testing::eventually([&] {
        return capture.contains(log::Level::Warn, kTarget,
                                "1 shot the device began during the handshake could not be taken and may be lost: " + kId);
    }));
}

// The device's network name and model reach the log escaped: no terminal escape, no forged line.
TEST_F(MevoActorTest, DeviceTextsAreEscapedInTheLog) {
    log::Capture capture;
    SimScript script;
    script.ssid = "A\x1b[31m\nFORGED";
    MevoSimulator sim(script);
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    EXPECT_TRUE(capture.contains(log::Level::Info, kTarget, "device identity: A\\u{1b}[31m\\nFORGED"));
    for (const auto& r : capture.records()) {
        EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find('\x1b'), std::string::npos) << r.message;
    }
}

// One corrupt frame: one alert and one warning, and the session goes on to the next shot. A
// burst (production limits): the alerts stay few, and each stands for the frames suppressed
// before it, so none goes uncounted.
TEST_F(MevoActorTest, CorruptFramesAreLimitedAndCounted) {
    log::Capture capture;
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));

    std::vector<std::string> alerts;
    std::chrono::steady_clock::time_point last_alert;
    const auto collect_until_finished = [&] {
        return probe_.next([&](const WrenfoldMessage& m) {
            if (m.actor != kId) return false;
            if (const auto* a = std::get_if<message::Alert>(&m.event)) {
                alerts.push_back(a->message);
                last_alert = std::chrono::steady_clock::now();
            }
            return std::holds_alternative<message::ShotFinished>(m.event);
        });
    };
    // Each text gets the burst, then one more per refill for as long as the frames take to be
    // read: a slow or busy machine takes longer, and more of them pass.
    const auto since = std::chrono::steady_clock::now();
    const auto most_since = [&] {
        const actors::LimiterSettings limits = fast().limits;
        return limits.burst + static_cast<std::size_t>((std::chrono::steady_clock::now() - since) / limits.refill);
    };
    sim.send_raw(kCorruptFrame);
    sim.send_shot();
    ASSERT_TRUE(collect_until_finished());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("Could not process message: ", 0), 0u) << alerts[0];
    EXPECT_EQ(alerts[0].find("suppressed"), std::string::npos);
    EXPECT_EQ(count_starting(capture, log::Level::Warn, "Could not process message error="), 1u);

    kestrum::Bytes burst;
    for (int i = 0; i < 100; ++i) burst.insert(burst.end(), kCorruptFrame.begin(), kCorruptFrame.end());
    sim.send_raw(burst);
    sim.send_shot();
    ASSERT_TRUE(collect_until_finished());
    // Once the limit has refilled one more frame brings the count of the rest.
    std::this_thread::sleep_until(last_alert + 600ms);
    sim.send_raw(kCorruptFrame);
    sim.send_shot();
    ASSERT_TRUE(collect_until_finished());
    EXPECT_LE(alerts.size(), most_since());
    EXPECT_LE(count_starting(capture, log::Level::Warn, "Could not process message error="), most_since());
    std::size_t frames = 0;
    const wrenfold::testing::Pattern suffix(R"( \((\d+) similar suppressed\)$)");
    for (const auto& a : alerts) {
        const auto m = suffix.search(a);
        frames += 1 + (m ? std::stoul((*m)[1]) : 0);
    }
    EXPECT_EQ(frames, 102u);
    EXPECT_EQ(sim.connections(), 1u);
}

// A device that never answers goes stale; each failure alerts, and the waits grow 1, 2, 3.
TEST_F(MevoActorTest, SilentDeviceGoesStaleAndIsRetriedWithGrowingWaits) {
    log::Capture capture;
    SimScript script;
    script.silent = true;
    MevoSimulator sim(script);
    auto timings = fast();
    timings.stale = 1s;
    start(loopback(sim.port()), {}, timings);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Starting; }));
        const auto alert = next<message::Alert>();
        ASSERT_TRUE(alert);
        // The program gave up on a silent device: the device did not close.
        EXPECT_EQ(std::get<message::Alert>(alert->event).message, "Device connection error: no events from the device for 1s");
        ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Reconnecting; }));
        EXPECT_TRUE(wrenfold::testing::eventually([&] {
            return capture.contains(log::Level::Info, kTarget, fmt::format("reconnecting in {}s", attempt));
        }));
    }
    EXPECT_GE(count_of(capture, log::Level::Warn, "no events for 1s, assuming disconnected"), 3u);
    EXPECT_GE(sim.connections(), 3u);
}

// A drop mid-session: reconnecting, readiness false, then a new session whose shots count from 1.
TEST_F(MevoActorTest, DropMidSessionReconnectsAndShotNumbersRestart) {
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    sim.send_shot();
    const auto first = next<message::ShotTrigger>();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<message::ShotTrigger>(first->event).key.shot_number, 1u);
    ASSERT_TRUE(next<message::ShotFinished>());

    sim.drop_connection();
    ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Reconnecting; }));
    const auto not_ready = next<message::DeviceTelemetry>();
    ASSERT_TRUE(not_ready);
    EXPECT_EQ(*std::get<message::DeviceTelemetry>(not_ready->event).telemetry, (message::Telemetry{{"ready", "false"}}));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    EXPECT_EQ(sim.connections(), 2u);
    sim.send_shot();
    const auto again = next<message::ShotTrigger>();
    ASSERT_TRUE(again);
    EXPECT_EQ(std::get<message::ShotTrigger>(again->event).key.shot_number, 1u);
    EXPECT_NE(std::get<message::ShotTrigger>(again->event).key.shot_id, std::get<message::ShotTrigger>(first->event).key.shot_id);
}

// Shutdown ends the thread well within the join bound in every phase, with status
// disconnected; while connecting and during a session no alert comes first.
TEST_F(MevoActorTest, ShutdownEndsTheThreadInEveryPhase) {
    const auto no_alert = [](const std::vector<WrenfoldMessage>& seen) {
        return std::none_of(seen.begin(), seen.end(), [](const auto& m) { return std::holds_alternative<message::Alert>(m.event); });
    };
    {
        SCOPED_TRACE("back-off");
        auto timings = fast();
        timings.backoff_step = 60s;
        start(loopback(ntohs(kestrum::test::refused_address().sin_port)), {}, timings);
        ASSERT_TRUE(next<message::Alert>());
        ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Starting; }));
        shut_down();
    }
    {
        SCOPED_TRACE("connecting");
        log::Capture capture;
        kestrum::test::PortBlocker blocker;
        const auto port = ntohs(blocker.address().sin_port);
        auto timings = fast();
        timings.client.connect = 60s;
        start(loopback(port), {}, timings);
        ASSERT_TRUE(wrenfold::testing::eventually([&] {
            return capture.contains(log::Level::Info, kTarget, fmt::format("connecting to 127.0.0.1:{}...", port));
        }));
        EXPECT_TRUE(no_alert(shut_down()));
    }
    {
        SCOPED_TRACE("session");
        MevoSimulator sim;
        start(loopback(sim.port()));
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
        EXPECT_TRUE(no_alert(shut_down()));
    }
}

// A device that sends shots as fast as it can write them is read at the pace the bus can
// carry (a burst, then ten of its messages a second), and still stops at once.
TEST_F(MevoActorTest, AFloodingDeviceIsReadAtAPaceAndStopsAtOnce) {
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding) sim.send_shot();
    });
    const auto began = std::chrono::steady_clock::now();
    std::size_t published = 0;
    while (std::chrono::steady_clock::now() < began + 2s)
        if (probe_.next([](const WrenfoldMessage& m) {
                return m.actor == kId && !std::holds_alternative<message::ActorStatus>(m.event) &&
                       !std::holds_alternative<message::Alert>(m.event);
            }, 100ms))
            ++published;
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // At least a whole shot: the shots the flood begins while one is still read are named, not
    // taken, and how many are taken before that depends on the timing.
    EXPECT_GE(published, 5u);
    EXPECT_LE(static_cast<double>(published), 20 + 10 * elapsed + 2);

    const auto stopping = std::chrono::steady_clock::now();
    shut_down();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
    flooding = false;
    flood.join();
}

// How a shot ends without a measured flight: the estimate just before shot_finished when
// estimates are used, nothing when they are not, the alert when there is neither.
TEST_F(MevoActorTest, ShotWithoutAMeasuredFlight) {
    struct Case {
        const char* what;
        bool estimate;
        bool use_estimated;
        std::vector<std::string> kinds;
    };
    const Case cases[] = {
        {"estimate used", true, true, {"shot_trigger", "club_path", "ball_flight", "shot_finished"}},
        {"estimate not used", true, false, {"shot_trigger", "club_path", "shot_finished"}},
        {"no result", false, true, {"shot_trigger", "club_path", "alert", "shot_finished"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MevoSimulator sim;
        actors::mevo::MevoSettings settings;
        settings.use_estimated = c.use_estimated;
        start(loopback(sim.port()), settings);
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
        sim.send_shot({.estimate = c.estimate, .flight = false});
        std::vector<WrenfoldMessage> seen;
        ASSERT_TRUE(probe_.next([&](const WrenfoldMessage& m) {
            if (m.actor != kId || std::holds_alternative<message::DeviceTelemetry>(m.event) ||
                std::holds_alternative<message::ActorStatus>(m.event))
                return false;
            seen.push_back(m);
            return std::holds_alternative<message::ShotFinished>(m.event);
        }));
        std::vector<std::string> kinds;
        for (const auto& m : seen) kinds.emplace_back(wrenfold::testing::kind_of(m.event));
        EXPECT_EQ(kinds, c.kinds);
        for (const auto& m : seen) {
            if (const auto* f = std::get_if<message::BallFlight>(&m.event)) {
                EXPECT_EQ(f->ball->launch_speed->value, 67.2);
                EXPECT_EQ(f->ball->carry_distance->value, 180.5);
                EXPECT_FALSE(f->ball->sidespin_rpm);
            }
            if (const auto* a = std::get_if<message::Alert>(&m.event)) {
                EXPECT_EQ(a->message, "Shot #1 triggered but no flight result produced");
            }
        }
        shut_down();
    }
}

// The device goes away after a shot's results, before its "IDLE" and well before the drain
// would end the shot: the session ends with the shot under way and finishes it with what came
// before it says it reconnects; nothing is named as cut off.
TEST_F(MevoActorTest, AShotWhoseResultsCameBeforeTheDeviceWentAwayIsFinished) {
    log::Capture capture;
    MevoSimulator sim;
    auto timings = fast();
    timings.client.drain = 3s;
    start(loopback(sim.port()), {}, timings);
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    sim.send_shot({.idle = false});
    ASSERT_TRUE(next<message::ClubPath>());
    sim.drop_connection();
    std::vector<std::string> kinds{"shot_trigger", "ball_flight", "club_path"};
    ASSERT_TRUE(probe_.next([&](const WrenfoldMessage& m) {
        if (m.actor != kId) return false;
        if (is_status(m, event::ActorStatus::Reconnecting)) return true;
        if (!std::holds_alternative<message::DeviceTelemetry>(m.event) &&
            !std::holds_alternative<message::ActorStatus>(m.event))
            kinds.emplace_back(wrenfold::testing::kind_of(m.event));
        return false;
    }));
    // The session's error alert after the shot.
    EXPECT_EQ(kinds, (std::vector<std::string>{"shot_trigger", "ball_flight", "club_path", "shot_finished", "alert"}));
    EXPECT_EQ(count_starting(capture, log::Level::Warn, "a shot under way"), 0u);
    EXPECT_EQ(count_starting(capture, log::Level::Warn, "mevo.0 shot #1 was cut off"), 0u);
}

// The keys of the Mevo's shots the bus carries until `number` has finished, each checked whole:
// its trigger, a flight and a club result, and its finish, all under one key.
std::vector<std::uint32_t> whole_shots_until(BusProbe& probe, std::uint32_t number) {
    std::vector<std::uint32_t> finished;
    std::map<std::uint32_t, std::set<std::string>> parts;
    const bool seen = probe.next([&](const WrenfoldMessage& m) {
        if (m.actor != kId) return false;
        const auto part = [&](const message::ShotKey& key, const char* what) { parts[key.shot_number].insert(what); };
        if (const auto* t = std::get_if<message::ShotTrigger>(&m.event)) part(t->key, "trigger");
        if (const auto* f = std::get_if<message::BallFlight>(&m.event)) part(f->key, "flight");
        if (const auto* c = std::get_if<message::ClubPath>(&m.event)) part(c->key, "club");
        const auto* done = std::get_if<message::ShotFinished>(&m.event);
        if (!done) return false;
        EXPECT_EQ(parts[done->key.shot_number], (std::set<std::string>{"trigger", "flight", "club"}))
            << "shot #" << done->key.shot_number;
        finished.push_back(done->key.shot_number);
        return done->key.shot_number == number;
    }).has_value();
    EXPECT_TRUE(seen) << "shot #" << number << " never finished";
    return finished;
}

// The device's results with no trigger before them are a shot like any other. A "PROCESSED" that
// nothing follows costs the next swing nothing, nor the session: a swing before its results' time
// is taken, and after it the device has been re-armed.
TEST_F(MevoActorTest, ResultsWithoutTheirTriggerAreAShotAndAStrayProcessedCostsNothing) {
    log::Capture capture;
    MevoSimulator sim;
    auto timings = whole();
    timings.client.results = 300ms;
    start(loopback(sim.port()), {}, timings);
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    const auto stray = [&] { sim.send(kestrum::BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("PROCESSED")); };
    const auto arms = [](const std::vector<kestrum::RawFrame>& frames) {
        return std::count_if(frames.begin(), frames.end(),
                             [](const auto& f) { return f.type_id == 0xB0 && f.payload.size() > 1 && f.payload[1] == 1; });
    };

    sim.send_results();
    EXPECT_EQ(whole_shots_until(probe_, 1), std::vector<std::uint32_t>{1});
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));

    stray();
    sim.send_shot();
    EXPECT_EQ(whole_shots_until(probe_, 2), std::vector<std::uint32_t>{2});

    const auto armed_before = arms(sim.received());
    stray();
    ASSERT_TRUE(sim.wait_for([&](const auto& frames) { return arms(frames) > armed_before; })) << "never re-armed";
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    sim.send_shot();
    EXPECT_EQ(whole_shots_until(probe_, 3), std::vector<std::uint32_t>{3});

    shut_down();
    EXPECT_EQ(sim.connections(), 1u);
    EXPECT_EQ(count_starting(capture, log::Level::Warn, ""), 0u) << "a warning";
}

// A second shot sent while the first is still being read out (its results in, its drain still
// running): the first is complete with what came, the second is taken whole, and nothing is
// named.
TEST_F(MevoActorTest, AShotWhileAnotherIsStillReadOutIsTakenToo) {
    log::Capture capture;
    MevoSimulator sim;
    auto timings = fast();
    timings.client.drain = 3s;
    start(loopback(sim.port()), {}, timings);
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    sim.send_shot({.idle = false});
    sim.send_shot();
    EXPECT_EQ(whole_shots_until(probe_, 2), (std::vector<std::uint32_t>{1, 2}));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    shut_down();
    EXPECT_EQ(count_starting(capture, log::Level::Warn, ""), 0u) << "a warning";
}

// Results that come after the device was re-armed for want of them are taken once, as the shot
// of the "PROCESSED" they follow, whether or not its trigger came; meanwhile the device is
// ready. The alert for a shot without a flight comes only for a triggered shot whose results
// never come, once the operation bound has passed.
TEST_F(MevoActorTest, ResultsThatComeAfterTheReArmAreTakenOnce) {
    log::Capture capture;
    MevoSimulator sim;
    auto timings = whole();
    timings.client.results = 300ms;
    timings.client.operation = 3s;
    start(loopback(sim.port()), {}, timings);
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    const auto processed = [&] { sim.send(kestrum::BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("PROCESSED")); };
    const auto arms = [](const std::vector<kestrum::RawFrame>& frames) {
        return std::count_if(frames.begin(), frames.end(),
                             [](const auto& f) { return f.type_id == 0xB0 && f.payload.size() > 1 && f.payload[1] == 1; });
    };

    const auto armed_before = arms(sim.received());
    processed();
    ASSERT_TRUE(sim.wait_for([&](const auto& frames) { return arms(frames) > armed_before; })) << "never re-armed";
    sim.send_results({.processed = false});
    EXPECT_EQ(whole_shots_until(probe_, 1), std::vector<std::uint32_t>{1});

    for (const std::uint32_t number : {2u, 3u}) {
        SCOPED_TRACE(number);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(sim.send_trigger());
        processed();
        ASSERT_TRUE(next<message::ShotTrigger>([&](const auto& t) { return t.key.shot_number == number; }));
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "false"); }));
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }))
            << "not ready while the results are awaited";
        if (number == 2) {
            sim.send_results({.processed = false});
            const auto of_2 = [](const auto& e) { return e.key.shot_number == 2; };
            ASSERT_TRUE(next<message::BallFlight>(of_2));
            ASSERT_TRUE(next<message::ClubPath>(of_2));
            ASSERT_TRUE(next<message::ShotFinished>(of_2));
            continue;
        }
        const auto alert = next<message::Alert>();
        ASSERT_TRUE(alert);
        EXPECT_EQ(std::get<message::Alert>(alert->event).message, "Shot #3 triggered but no flight result produced");
        EXPECT_GE(std::chrono::steady_clock::now() - sent, timings.client.operation);
        ASSERT_TRUE(next<message::ShotFinished>([](const auto& f) { return f.key.shot_number == 3; }));
    }
    shut_down();
    EXPECT_EQ(count_starting(capture, log::Level::Warn, ""), 1u);
    EXPECT_EQ(count_of(capture, log::Level::Warn, "shot #3 processed but no flight result (D4 or E8)"), 1u);
    EXPECT_EQ(sim.connections(), 1u);
}

std::size_t frames_of(const std::vector<kestrum::RawFrame>& frames, std::uint8_t type) {
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const auto& f) { return f.type_id == type; }));
}

// A shot begun with "PROCESSED" alone, its trigger never sent, is under way as one begun with its
// trigger. A camera mode saved this long after it, which needs a new connection, waits for the
// shot: its results, coming after the save, reach the bus once and whole, nothing is named, and
// the new connection opens once the shot is whole.
TEST_F(MevoActorTest, ACameraModeSavedAfterALoneProcessedWaitsForItsShot) {
    constexpr std::uint8_t kShotAck = 0x69;
    for (const auto gap : {200ms, 1000ms}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " ms from the \"PROCESSED\" to the save");
        log::Capture capture;
        MevoSimulator sim;
        const auto timings = whole();
        start(loopback(sim.port()), {}, timings);
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
        const auto acks = sim.count(kShotAck);
        const auto processed = std::chrono::steady_clock::now();
        sim.send(kestrum::BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("PROCESSED"));
        ASSERT_TRUE(sim.wait_for([&](const auto& frames) { return frames_of(frames, kShotAck) > acks; })) << "never taken";
        std::this_thread::sleep_until(processed + gap);
        actors::mevo::MevoSettings fusion;
        fusion.camera_mode = config::CameraMode::Fusion;
        MevoActor saved(loopback(sim.port()), fusion, ShotDetectionMode::Full, timings);
        ASSERT_TRUE(actor_->adopt(saved));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(sim.connections(), 1u) << "a new connection with the shot under way";
        sim.send_results({.processed = false});
        EXPECT_EQ(whole_shots_until(probe_, 1), std::vector<std::uint32_t>{1});
        EXPECT_TRUE(wrenfold::testing::eventually([&] { return sim.connections() == 2; })) << "no new connection";
        shut_down();
        EXPECT_EQ(count_starting(capture, log::Level::Warn, ""), 0u) << "a warning";
    }
}

// Stopped 0.3 s (or 5 s, past its re-arm) after a lone "PROCESSED", the shot's results still
// owed: the shot is named once, as cut off, in a warning and an alert. A "PROCESSED" that nothing
// followed for 3 s holds nothing after its re-arm: a camera mode saved then opens the new
// connection at once. Its results could still come, to the next session, which cannot take
// them: that save names it once; the stop after names nothing more.
TEST_F(MevoActorTest, ALoneProcessedWhoseResultsAreOwedIsNamedOnceWhenItsSessionEnds) {
    constexpr std::uint8_t kShotAck = 0x69, kArm = 0xB0;
    const std::string cut_off = "a shot under way on mevo.0 was cut off before its result (the section stopped); it is lost";
    for (const auto after : {300ms, 5000ms}) {
        SCOPED_TRACE("stopped " + std::to_string(after.count()) + " ms after it");
        log::Capture capture;
        MevoSimulator sim;
        start(loopback(sim.port()), {}, whole());
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
        const auto acks = sim.count(kShotAck);
        const auto processed = std::chrono::steady_clock::now();
        sim.send(kestrum::BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("PROCESSED"));
        ASSERT_TRUE(sim.wait_for([&](const auto& frames) { return frames_of(frames, kShotAck) > acks; })) << "never taken";
        std::this_thread::sleep_until(processed + after);
        const auto seen = shut_down();
        const auto alerts = std::count_if(seen.begin(), seen.end(), [&](const WrenfoldMessage& m) {
            const auto* a = std::get_if<message::Alert>(&m.event);
            return a && a->message == cut_off;
        });
        EXPECT_EQ(alerts, 1);
        EXPECT_EQ(count_of(capture, log::Level::Warn, cut_off), 1u);
        EXPECT_EQ(count_starting(capture, log::Level::Warn, ""), 1u) << "another warning";
    }
    {
        SCOPED_TRACE("a stray one, then a save and a stop");
        log::Capture capture;
        MevoSimulator sim;
        auto timings = whole();
        start(loopback(sim.port()), {}, timings);
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
        const auto arms = sim.count(kArm);
        sim.send(kestrum::BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("PROCESSED"));
        ASSERT_TRUE(sim.wait_for([&](const auto& frames) { return frames_of(frames, kArm) > arms; })) << "never re-armed";
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
        std::this_thread::sleep_for(500ms);
        actors::mevo::MevoSettings fusion;
        fusion.camera_mode = config::CameraMode::Fusion;
        MevoActor saved(loopback(sim.port()), fusion, ShotDetectionMode::Full, timings);
        const auto saved_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(actor_->adopt(saved));
        ASSERT_TRUE(wrenfold::testing::eventually([&] { return sim.connections() == 2; })) << "no new connection";
        EXPECT_LT(std::chrono::steady_clock::now() - saved_at, 5s) << "the save was held";
        shut_down();
        EXPECT_EQ(count_of(capture, log::Level::Warn,
                           "a shot under way on mevo.0 was cut off before its result (the settings changed); it is lost"),
                  1u);
        EXPECT_EQ(count_starting(capture, log::Level::Warn, ""), 1u) << "another warning";
    }
}

// Fusion: after the warm-up the fusion camera configuration and an arm; readiness false
// until that arm.
TEST_F(MevoActorTest, FusionCameraIsConfiguredAfterTheWarmUp) {
    MevoSimulator sim;
    actors::mevo::MevoSettings settings;
    settings.camera_mode = config::CameraMode::Fusion;
    // The start-up is armed long before the warm-up ends, as with a device: its round trips
    // take a few milliseconds alone and over half a second on a busy machine.
    auto timings = fast();
    timings.warmup = 3s;
    timings.stale = MevoTimings{}.stale;  // a busy machine's pause is no reason to reconnect here
    start(loopback(sim.port()), settings, timings);
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "false"); }));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    std::vector<kestrum::Bytes> cameras;
    for (const auto& f : sim.received())
        if (f.type_id == 0x82) cameras.push_back(f.payload);
    ASSERT_EQ(cameras.size(), 2u);
    const auto start_up = kestrum::protocol::CamConfig::decode(cameras[0]);
    const auto fusion = kestrum::protocol::CamConfig::decode(cameras[1]);
    ASSERT_TRUE(start_up && fusion);
    EXPECT_EQ(start_up->resolution_width, 1024);
    EXPECT_EQ(fusion->resolution_width, 1640);
    EXPECT_EQ(fusion->resolution_height, 1232);
    EXPECT_EQ(fusion->framerate, 10);
    // The arm follows the fusion configuration.
    const auto frames = sim.received();
    const auto last_camera = std::find_if(frames.rbegin(), frames.rend(), [](const auto& f) { return f.type_id == 0x82; });
    EXPECT_TRUE(std::any_of(frames.rbegin(), last_camera, [](const auto& f) {
        return f.type_id == 0xB0 && f.payload.size() > 1 && f.payload[1] == 1;
    }));
}

// Keepalive rounds refresh the telemetry; a request carrying only the handedness sends the
// device nothing.
TEST_F(MevoActorTest, KeepalivesRefreshTelemetryAndHandednessAloneSendsNothing) {
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    for (int i = 0; i < 3; ++i) {
        const auto refresh = next<message::DeviceTelemetry>();
        ASSERT_TRUE(refresh);
        const auto& t = *std::get<message::DeviceTelemetry>(refresh->event).telemetry;
        EXPECT_EQ(t.at("ready"), "true");
        EXPECT_EQ(t.at("tilt"), "1.5");
        EXPECT_TRUE(t.count("battery_pct"));
    }
    const std::size_t modes_before = sim.count(0xA5);
    send(message::SetDetectionMode{std::nullopt, orvane::message::Handedness::LeftHanded});
    request(ShotDetectionMode::Putting);
    ASSERT_TRUE(sim.wait_for([&](const std::vector<kestrum::RawFrame>& frames) {
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == 0xA5; })) > modes_before;
    }));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    EXPECT_EQ(mode_payloads(sim, modes_before), (std::vector<kestrum::Bytes>{{2, 0, 3}}));
}

// Shots the device begins that the session cannot take, and those it takes after all.
class MevoUntakenShots : public MevoActorTest {
protected:
    static constexpr std::uint8_t kHardwareQuery = 0x48, kHardwareAnswer = 0xC8, kArm = 0xB0, kShotText = 0xE5;

    // Armed, then a camera mode saved: the session restarts, and the next one's handshake waits
    // on the DSP's hardware query until release_handshake().
    void restart_for_a_camera_mode(MevoSimulator& sim, MevoTimings timings = fast()) {
        timings.warmup = 60s;  // no fusion configuration in the way
        start(loopback(sim.port()), {}, timings);
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
        sim.update([](SimScript& s) { s.ignore_types = {kHardwareQuery}; });
        actors::mevo::MevoSettings fusion;
        fusion.camera_mode = config::CameraMode::Fusion;
        MevoActor saved(loopback(sim.port()), fusion, ShotDetectionMode::Full, timings);
        ASSERT_TRUE(actor_->adopt(saved));
        // The second session's query.
        ASSERT_TRUE(sim.wait_for([&](const std::vector<kestrum::RawFrame>& frames) {
            return count_type(frames, kHardwareQuery) == 2;
        }));
    }
    static std::size_t count_type(const std::vector<kestrum::RawFrame>& frames, std::uint8_t type) {
        return static_cast<std::size_t>(
            std::count_if(frames.begin(), frames.end(), [&](const auto& f) { return f.type_id == type; }));
    }
    static void release_handshake(MevoSimulator& sim) {
        sim.update([](SimScript& s) { s.ignore_types.clear(); });
        sim.send(kestrum::BusAddr::Dsp, kHardwareAnswer, {0x01, 0x02, 0x03});
    }
    static void send_text(MevoSimulator& sim, const char* text) {
        sim.send(kestrum::BusAddr::Dsp, kShotText, MevoSimulator::shot_text(text));
    }
    // The next alert that names shots that could not be taken.
    std::optional<std::string> next_untaken(std::chrono::milliseconds timeout = 10s) {
        const auto m = next<message::Alert>(
            [](const auto& a) { return wrenfold::testing::named_untaken(a.message).has_value(); }, timeout);
        if (!m) return std::nullopt;
        return std::get<message::Alert>(m->event).message;
    }
    static std::size_t untaken_lines(const log::Capture& capture) {
        const auto records = capture.records();
        return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const log::Record& r) {
            return r.level == log::Level::Warn && r.target == kTarget && wrenfold::testing::named_untaken(r.message);
        }));
    }
    // Armed, then a club change to the putter: returns once the disarm has reached the device,
    // which leaves it unanswered until its `ignore_types` are cleared.
    void mode_change_held_at_the_disarm(MevoSimulator& sim, MevoTimings timings = fast()) {
        timings.stale = 10s;
        start(loopback(sim.port()), {}, timings);
        ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
        const auto arm_commands = sim.count(kArm);
        sim.update([](SimScript& s) { s.ignore_types = {kArm}; });
        request(ShotDetectionMode::Putting);
        ASSERT_TRUE(sim.wait_for([&](const auto& frames) { return count_type(frames, kArm) > arm_commands; }));
    }
};

// The device, left armed while the session restarts for a camera mode, takes a swing during the
// next handshake: the shot is named once, in a warning and an alert, with the monitor's id.
TEST_F(MevoUntakenShots, AShotBegunDuringTheHandshakeAfterACameraModeSaveIsNamedOnce) {
    log::Capture capture;
    MevoSimulator sim;
    ASSERT_NO_FATAL_FAILURE(restart_for_a_camera_mode(sim));
    send_text(sim, "BALL TRIGGER");
    send_text(sim, "PROCESSED");
    const std::string text = "1 shot the device began during the handshake could not be taken and may be lost: mevo.0";
    EXPECT_EQ(next_untaken(), text);
    EXPECT_TRUE(wrenfold::testing::eventually([&] { return capture.contains(log::Level::Warn, kTarget, text); }));

    // The session goes on and arms; the shot is not named again, and nothing reports it.
    release_handshake(sim);
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    const auto rest = shut_down();
    EXPECT_FALSE(std::any_of(rest.begin(), rest.end(), [](const WrenfoldMessage& m) {
        const auto* a = std::get_if<message::Alert>(&m.event);
        return std::holds_alternative<message::ShotTrigger>(m.event) ||
               (a && wrenfold::testing::named_untaken(a->message));
    }));
    EXPECT_EQ(untaken_lines(capture), 1u);
}

// The same swing whose results come once the handshake is done: the session takes the shot
// before it configures and arms the device, and names nothing.
TEST_F(MevoUntakenShots, AShotWhoseTriggerCameDuringTheHandshakeIsTaken) {
    log::Capture capture;
    MevoSimulator sim;
    ASSERT_NO_FATAL_FAILURE(restart_for_a_camera_mode(sim));
    send_text(sim, "BALL TRIGGER");
    release_handshake(sim);
    const auto trigger = next<message::ShotTrigger>();
    ASSERT_TRUE(trigger) << "the shot was not taken";
    const auto key = std::get<message::ShotTrigger>(trigger->event).key;
    EXPECT_EQ(key.shot_number, 1u);
    sim.send_results();
    const auto flight = next<message::BallFlight>();
    ASSERT_TRUE(flight);
    EXPECT_EQ(std::get<message::BallFlight>(flight->event).key, key);
    EXPECT_EQ(std::get<message::BallFlight>(flight->event).ball->carry_distance->value, 180.5);
    ASSERT_TRUE(next<message::ShotFinished>([&](const auto& f) { return f.key == key; }));
    // Then the start-up's configuration and arm: ready again once armed, not at the shot's end.
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    EXPECT_EQ(count_of(capture, log::Level::Info, "armed -- mode=outdoor(9) -- waiting for shots"), 2u);
    shut_down();
    EXPECT_EQ(untaken_lines(capture), 0u);
}

// A club change in GSPro changes the mode, and the device swings once it has taken the disarm:
// the disarm gives way, the shot reaches the bus whole, and the device is then disarmed, set to
// putting and armed; nothing is named.
TEST_F(MevoUntakenShots, AShotBegunOnceTheDeviceTookTheDisarmIsTakenAndTheDeviceArmedInTheNewMode) {
    log::Capture capture;
    MevoSimulator sim;
    ASSERT_NO_FATAL_FAILURE(mode_change_held_at_the_disarm(sim, whole()));  // the device takes its time to disarm
    sim.send(kestrum::BusAddr::Avr, 0x95, {0x02, kestrum::to_byte(kestrum::BusAddr::Avr), kArm});  // taken
    const auto modes = sim.count(0xA5);
    ASSERT_TRUE(sim.send_trigger());
    sim.update([](SimScript& s) { s.ignore_types.clear(); });
    sim.send_results();
    EXPECT_EQ(whole_shots_until(probe_, 1), std::vector<std::uint32_t>{1}) << "the swing was not taken";
    ASSERT_TRUE(wrenfold::testing::eventually([&] {
        return capture.contains(log::Level::Info, kTarget, "armed -- mode=putting(3) -- waiting for shots");
    }));
    EXPECT_EQ(mode_payloads(sim, modes), (std::vector<kestrum::Bytes>{{2, 0, 3}}));
    shut_down();
    EXPECT_EQ(untaken_lines(capture), 0u);
}

// The same, but no shot follows the trigger: it is named once its shot has had its time to begin,
// not before, in a warning and an alert with the monitor's id.
TEST_F(MevoUntakenShots, ATriggerOnceTheDeviceTookTheDisarmWhoseShotNeverBeginsIsNamed) {
    log::Capture capture;
    MevoSimulator sim;
    auto timings = fast();
    timings.client.arrival = 1s;
    ASSERT_NO_FATAL_FAILURE(mode_change_held_at_the_disarm(sim, timings));
    sim.send(kestrum::BusAddr::Avr, 0x95, {0x02, kestrum::to_byte(kestrum::BusAddr::Avr), kArm});  // taken
    const auto swung = std::chrono::steady_clock::now();
    send_text(sim, "BALL TRIGGER");
    const std::string text = "1 shot the device began during the disarm could not be taken and may be lost: mevo.0";
    EXPECT_EQ(next_untaken(), text);
    EXPECT_GE(std::chrono::steady_clock::now() - swung, timings.client.arrival);
    EXPECT_TRUE(wrenfold::testing::eventually([&] { return capture.contains(log::Level::Warn, kTarget, text); }));
    EXPECT_FALSE(next<message::ShotTrigger>([](const auto&) { return true; }, 300ms));
    shut_down();
    EXPECT_EQ(untaken_lines(capture), 1u);
}

// GSPro changes the club to the putter as the ball is hit: the trigger comes before the device,
// busy with the shot, answers the disarm. The shot reaches the bus whole, the device is then
// disarmed, set to putting and armed, and the next swing is taken, all on one connection.
TEST_F(MevoUntakenShots, AShotAtTheInstantOfAModeChangeIsTakenAndTheDeviceArmedInTheNewMode) {
    log::Capture capture;
    SimScript script;
    script.busy_in_shot = true;
    MevoSimulator sim(script);
    ASSERT_NO_FATAL_FAILURE(mode_change_held_at_the_disarm(sim, whole()));  // it reaches the device as the ball is hit
    const auto modes = sim.count(0xA5);
    ASSERT_TRUE(sim.send_trigger());
    sim.update([](SimScript& s) { s.ignore_types.clear(); });
    sim.send_results();
    EXPECT_EQ(whole_shots_until(probe_, 1), std::vector<std::uint32_t>{1}) << "the swing was not taken";

    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    EXPECT_TRUE(capture.contains(log::Level::Info, kTarget, "armed -- mode=putting(3) -- waiting for shots"));
    EXPECT_EQ(mode_payloads(sim, modes), (std::vector<kestrum::Bytes>{{2, 0, 3}}));
    ASSERT_TRUE(sim.send_trigger()) << "the device is not armed";
    sim.send_results();
    EXPECT_EQ(whole_shots_until(probe_, 2), std::vector<std::uint32_t>{2});
    shut_down();
    EXPECT_EQ(sim.connections(), 1u);
    EXPECT_EQ(untaken_lines(capture), 0u);
}

// A swing once the device has confirmed the arm of a mode change, while the camera computer's
// answer is still due: the shot is taken once the arm is done.
TEST_F(MevoUntakenShots, AShotBegunOnceTheDeviceConfirmedItsArmIsTaken) {
    log::Capture capture;
    MevoSimulator sim;
    auto timings = fast();
    timings.stale = 10s;
    timings.client.keepalive_timeout = 200ms;
    start(loopback(sim.port()), {}, timings);
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    const auto frames_before = sim.received().size();
    sim.update([](SimScript& s) { s.pi_status_unanswered = true; });
    request(ShotDetectionMode::Putting);
    // The putting mode, the arm after it, then the arm's question to the camera computer.
    ASSERT_TRUE(sim.wait_for([&](const std::vector<kestrum::RawFrame>& frames) {
        int step = 0;
        for (std::size_t i = frames_before; i < frames.size(); ++i) {
            const auto& f = frames[i];
            if (step == 0 && f.type_id == 0xA5 && f.payload == kestrum::Bytes{2, 0, 3}) step = 1;
            else if (step == 1 && f.type_id == kArm && f.payload.size() > 1 && f.payload[1] == 1) step = 2;
            else if (step == 2 && f.type_id == 0xAA && f.dest == kestrum::BusAddr::Pi) return true;
        }
        return false;
    }));
    send_text(sim, "BALL TRIGGER");
    sim.update([](SimScript& s) { s.pi_status_unanswered = false; });
    sim.send(kestrum::BusAddr::Pi, 0xAA, {0x01, 0x02});
    const auto trigger = next<message::ShotTrigger>();
    ASSERT_TRUE(trigger) << "the shot was not taken";
    sim.send_results();
    const auto key = std::get<message::ShotTrigger>(trigger->event).key;
    ASSERT_TRUE(next<message::BallFlight>([&](const auto& f) { return f.key == key; }));
    ASSERT_TRUE(next<message::ShotFinished>([&](const auto& f) { return f.key == key; }));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    shut_down();
    EXPECT_EQ(untaken_lines(capture), 0u);
}

// Hundreds of swings while the device holds one operation (it takes seconds to answer a
// configuration write): at most a warning and an alert a second, with the production period,
// each with its count, and the counts add up to every trigger the device sent.
TEST_F(MevoUntakenShots, AFloodOfTriggersDuringALongOperationIsNamedOnceASecondWithItsCount) {
    constexpr int kTriggers = 600;
    log::Capture capture;
    SimScript script;
    script.ignore_types = {0xBF};  // the configuration's parameter writes
    MevoSimulator sim(script);
    auto timings = fast();
    timings.stale = 60s;
    start(loopback(sim.port()), {}, timings);
    ASSERT_TRUE(sim.wait_for([&](const auto& frames) { return count_type(frames, 0xBF) > 0; }));

    const auto began = std::chrono::steady_clock::now();
    std::thread device([&] {
        for (int i = 0; i < kTriggers; ++i) {
            sim.send_trigger();
            std::this_thread::sleep_until(began + i * 5ms);
        }
    });
    std::vector<std::string> alerts;
    std::uint64_t named = 0;
    while (named < kTriggers) {
        const auto alert = next_untaken(10s);
        if (!alert) break;
        alerts.push_back(*alert);
        const auto read = wrenfold::testing::named_untaken(*alert);
        EXPECT_EQ(read->monitor, kId);
        EXPECT_EQ(read->during, (std::map<std::string, std::uint64_t>{{"the configuration", read->shots}})) << *alert;
        named += read->shots;
    }
    device.join();
    const auto elapsed = std::chrono::steady_clock::now() - began;
    std::cout << alerts.size() << " alerts for " << named << " of " << kTriggers << " triggers in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
    EXPECT_EQ(named, static_cast<std::uint64_t>(kTriggers));
    // The first at once, then one a second.
    EXPECT_LE(alerts.size(), 1 + static_cast<std::size_t>(std::chrono::ceil<std::chrono::seconds>(elapsed).count()));
    EXPECT_GE(alerts.size(), 3u);
    EXPECT_FALSE(next_untaken(1500ms)) << "a shot counted twice";
    EXPECT_EQ(untaken_lines(capture), alerts.size());
}

}  // namespace
}  // namespace mevo_actor_tests
