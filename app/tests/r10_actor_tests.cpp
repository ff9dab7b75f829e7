// The R10 actor against a scripted Approach R10 on the in-process fake Bluetooth world.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "app/src/actors/r10/actor.hpp"
#include "app/src/actors/r10/texts.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "app/tests/support/claim_watch.hpp"
#include "testing/wait.hpp"
#include "ble/src/fake/central.hpp"
#include "palvory/tests/r10_peripheral.hpp"

// Named: the device actors' tests share one unit.
namespace r10_actor_tests {
namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using actors::r10::R10Actor;
using actors::r10::R10Timings;
using log::Capture;
using log::Level;
using message::WrenfoldMessage;
using orvane::units::Velocity;
using palvory::test::R10Peripheral;
using palvory::test::R10Spec;
using palvory::test::ShotValues;
using wrenfold::testing::BusProbe;
using wrenfold::testing::eventually;
using wrenfold::testing::kinds_of;
using wrenfold::testing::telemetry_of;

constexpr std::string_view kTarget = "wrenfold::actors::r10";
const std::string kId = "r10.0";
const std::string kAddress = "AA:BB:CC:DD:EE:FF";

R10Timings fast_actor() {
    R10Timings t;
    t.backoff_step = 20ms;
    return t;
}

bool is_status(const WrenfoldMessage& m, event::ActorStatus status) { return wrenfold::testing::status_is(m, kId, status); }

template <class E>
bool is(const WrenfoldMessage& m) {
    return wrenfold::testing::event_is<E>(m, kId);
}

// The actor's lines of one level, in order.
std::vector<std::string> lines(const Capture& log, Level level) {
    std::vector<std::string> out;
    for (const auto& r : log.records())
        if (r.target == kTarget && r.level == level) out.push_back(r.message);
    return out;
}

class R10Session : public ::testing::Test {
protected:
    void SetUp() override {
        log::set_filter("wrenfold=debug");
        world_->add_adapter({.id = "hci0"});
    }
    void TearDown() override {
        stop();
        log::set_filter("wrenfold=info");
    }

    palvory::transport::LinkSettings fast_link() {
        palvory::transport::LinkSettings s;
        s.scan_time = 20ms;
        s.call_timeout = 2s;
        s.progress = [p = progress_](const std::string& line) {
            std::lock_guard lock(p->mutex);
            p->lines.push_back(line);
        };
        return s;
    }
    actors::r10::Connector fake_connector(palvory::transport::LinkSettings link) {
        return actors::r10::ble_connector([w = world_] { return ble::Result<std::shared_ptr<ble::Manager>>(ble::fake::make_manager(w)); },
                                          std::move(link));
    }

    void start(std::optional<float> tee_range = std::nullopt, R10Timings timings = fast_actor(),
               std::optional<actors::r10::Connector> connector = std::nullopt) {
        flag_ = bus::make_shutdown_flag();
        bus::BusSender sender(kId, bus_, flag_);
        auto receiver = sender.subscribe();
        actor_ = std::make_unique<R10Actor>(tee_range, config::ShotDetectionMode::Full,
                                            connector ? *connector : fake_connector(fast_link()), timings);
        actor_->start(nullptr, std::move(sender), std::move(receiver));
    }
    void stop() {
        if (!flag_ || flag_->is_set()) return;
        flag_->set();
        EXPECT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Disconnected); }));
        EXPECT_TRUE(actor_->join_until(std::chrono::steady_clock::now() + wrenfold::testing::kPatience));
        actor_.reset();
    }

    // Waits for the telemetry that says the device is armed.
    void until_ready() {
        ASSERT_TRUE(probe_.next([](const WrenfoldMessage& m) {
            const auto* t = telemetry_of(m);
            return m.actor == kId && t && t->count("ready") && t->at("ready") == "true";
        }));
    }

    // The actor's messages up to and including the telemetry that ends a shot.
    std::vector<WrenfoldMessage> shot_messages() {
        std::vector<WrenfoldMessage> out;
        while (auto m = probe_.next_from(kId)) {
            out.push_back(*m);
            if (std::holds_alternative<message::DeviceTelemetry>(m->event)) break;
        }
        return out;
    }

    void send(message::WrenfoldEvent e) { tester_.send(WrenfoldMessage(std::move(e))); }

    struct Progress {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    std::shared_ptr<ble::fake::World> world_ = std::make_shared<ble::fake::World>();
    bus::ChannelSender bus_ = bus::make_channel().first;
    BusProbe probe_{bus_};
    bus::BusSender tester_{"tester", bus_, bus::make_shutdown_flag()};
    bus::SharedShutdownFlag flag_;
    std::unique_ptr<R10Actor> actor_;
};

TEST_F(R10Session, WholeSessionWithTeeDistance) {
    Capture log;
    R10Peripheral r10(world_);
    start(10.0f);  // 30 ft

    // No device yet, and none left shown from an actor that ran under this id before.
    const auto starting = probe_.next_from(kId);
    ASSERT_TRUE(starting && is_status(*starting, event::ActorStatus::Starting));
    EXPECT_EQ(std::get<message::ActorStatus>(starting->event).telemetry, (message::Telemetry{{"device_info", ""}}));
    const auto none = probe_.next_from(kId);
    ASSERT_TRUE(none && is<message::DeviceTelemetry>(*none));
    EXPECT_EQ(none->device, "");
    EXPECT_EQ(std::get<message::DeviceTelemetry>(none->event),
              (message::DeviceTelemetry{"", "", "", message::Telemetry{{"ready", "false"}, {"device_state", ""}, {"tilt", ""}, {"roll", ""}}}));
    const auto connected = probe_.next_from(kId);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(is_status(*connected, event::ActorStatus::Connected));
    EXPECT_FALSE(connected->device);
    EXPECT_EQ(std::get<message::ActorStatus>(connected->event).telemetry,
              (message::Telemetry{{"device_info", "Garmin R10 (AA:BB:CC:DD:EE:FF)"}, {"shot_count", "0"}}));
    const auto info = probe_.next_from(kId);
    ASSERT_TRUE(info && is<message::DeviceTelemetry>(*info));
    EXPECT_EQ(info->device, kAddress);
    const auto& t = std::get<message::DeviceTelemetry>(info->event);
    EXPECT_EQ(t.manufacturer, "Garmin");
    EXPECT_EQ(t.model, "R10");
    EXPECT_FALSE(t.firmware);
    EXPECT_EQ(t.telemetry, (message::Telemetry{{"ready", "false"}, {"tilt", "ok"}, {"roll", "ok"}}));
    const auto armed = probe_.next_from(kId);
    ASSERT_TRUE(armed && is<message::DeviceTelemetry>(*armed));
    EXPECT_FALSE(std::get<message::DeviceTelemetry>(armed->event).manufacturer);
    EXPECT_EQ(*telemetry_of(*armed),
              (message::Telemetry{{"ready", "true"}, {"device_state", "waiting"}, {"tilt", "ok"}, {"roll", "ok"}}));

    // The tee distance goes to the device once it is awake, and the device takes it.
    ASSERT_TRUE(eventually([&] { return log.contains(Level::Info, kTarget, "device accepted tee distance 10.0 yd"); }));
    ASSERT_EQ(r10.shot_configs().size(), 1u);
    palvory::proto::launch_monitor::ShotConfigRequest expected;
    expected.tee_range = 10.0f;
    EXPECT_EQ(r10.shot_configs()[0], expected);
    EXPECT_TRUE(log.contains(Level::Debug, kTarget, "sent tee distance 10.0 yd"));

    r10.state(3);
    r10.state(4);
    for (const char* state : {"recording", "processing"}) {
        const auto m = probe_.next_from(kId);
        ASSERT_TRUE(m && telemetry_of(*m));
        EXPECT_EQ(telemetry_of(*m)->at("device_state"), state);
    }

    r10.shot({.shot_id = 7, .ball = ShotValues::Ball{70, 12.5, -1.5, 0, 3000}, .club = ShotValues::Club{45, 1.5, -2.5, -3}});
    auto messages = shot_messages();
    ASSERT_EQ(kinds_of(messages), (std::vector<std::string_view>{"actor_status", "shot_trigger", "ball_flight",
                                                                  "club_path", "shot_finished", "device_telemetry"}));
    EXPECT_FALSE(messages[0].device);
    EXPECT_EQ(std::get<message::ActorStatus>(messages[0].event).telemetry, (message::Telemetry{{"shot_count", "1"}}));
    const auto key = std::get<message::ShotTrigger>(messages[1].event).key;
    EXPECT_EQ(key.shot_number, 1u);
    EXPECT_EQ(key.shot_id.size(), 36u);
    for (std::size_t i = 1; i < messages.size(); ++i) EXPECT_EQ(messages[i].device, kAddress) << i;
    const auto& ball = *std::get<message::BallFlight>(messages[2].event).ball;
    EXPECT_EQ(std::get<message::BallFlight>(messages[2].event).key, key);
    EXPECT_EQ(ball.launch_speed, Velocity::Mps(70));
    EXPECT_EQ(ball.launch_elevation, 12.5);
    EXPECT_EQ(ball.launch_azimuth, -1.5);
    EXPECT_EQ(ball.backspin_rpm, 3000);
    EXPECT_EQ(ball.sidespin_rpm, 0);
    EXPECT_FALSE(ball.carry_distance);
    const auto& club = *std::get<message::ClubPath>(messages[3].event).club;
    EXPECT_EQ(std::get<message::ClubPath>(messages[3].event).key, key);
    EXPECT_EQ(club.club_speed, Velocity::Mps(45));
    EXPECT_EQ(club.face_angle, 1.5);
    EXPECT_EQ(club.path, -2.5);
    EXPECT_EQ(club.attack_angle, -3.0);
    EXPECT_FALSE(club.dynamic_loft);
    EXPECT_EQ(std::get<message::ShotFinished>(messages[4].event).key, key);
    EXPECT_EQ(telemetry_of(messages[5])->at("ready"), "false");
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "shot #1 (device_id=7)"));
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "  ball: 156.6mph VLA=12.5 HLA=-1.5 back=3000rpm side=0rpm"));
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "  club: 100.7mph face=1.5 path=-2.5 AoA=-3.0"));

    // Without club data no club_path; without ball data no ball_flight.
    r10.shot({.shot_id = 8, .ball = ShotValues::Ball{50, 10, 0, 0, 2000}});
    messages = shot_messages();
    EXPECT_EQ(kinds_of(messages), (std::vector<std::string_view>{"actor_status", "shot_trigger", "ball_flight",
                                                                  "shot_finished", "device_telemetry"}));
    EXPECT_EQ(std::get<message::ShotTrigger>(messages[1].event).key.shot_number, 2u);
    r10.shot({.shot_id = 9, .club = ShotValues::Club{40, 0, 0, 0}});
    messages = shot_messages();
    EXPECT_EQ(kinds_of(messages), (std::vector<std::string_view>{"actor_status", "shot_trigger", "club_path",
                                                                  "shot_finished", "device_telemetry"}));

    const std::vector<std::string> info_lines = lines(log, Level::Info);
    const std::vector<std::string> opening(info_lines.begin(), info_lines.begin() + 5);
    EXPECT_EQ(opening, (std::vector<std::string>{"searching for Garmin R10...",
                                                 "connected to R10 at AA:BB:CC:DD:EE:FF (mtu=23)",
                                                 "MultiLink registered (handle=5)", "handshake complete",
                                                 "armed \u2014 waiting for shots"}));
    EXPECT_TRUE(log.contains(Level::Debug, kTarget, "device state: Recording"));
    std::lock_guard lock(progress_->mutex);
    EXPECT_EQ(progress_->lines.back(), "  \u2192 matched R10, connecting...");
}

// A range saved while the search scans: the search takes the first R10 whatever the settings,
// so it goes on (one scan, one Connect), and the session sends the saved tee distance.
TEST_F(R10Session, ARangeSavedDuringTheSearchLeavesItAloneAndIsSent) {
    Capture log;
    R10Peripheral r10(world_);
    auto link = fast_link();
    link.scan_time = 500ms;
    start(10.0f, fast_actor(), fake_connector(link));
    ASSERT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::StartScan) == 1; }));
    R10Actor saved(20.0f, config::ShotDetectionMode::Full, fake_connector(fast_link()), fast_actor());
    ASSERT_TRUE(actor_->adopt(saved));
    until_ready();
    ASSERT_TRUE(eventually([&] { return log.contains(Level::Info, kTarget, "device accepted tee distance 20.0 yd"); }));
    ASSERT_EQ(r10.shot_configs().size(), 1u);
    EXPECT_EQ(r10.shot_configs()[0].tee_range, 20.0f);
    EXPECT_EQ(world_->calls(ble::fake::Op::StartScan), 1);
    EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 1);
}

TEST_F(R10Session, DeviceErrorsAlertAndShowTheTilt) {
    Capture log;
    R10Peripheral r10(world_);
    start();
    until_ready();
    r10.error(3, 1, std::pair{2.3f, -1.5f});
    const auto alert = probe_.next_from(kId);
    ASSERT_TRUE(alert && is<message::Alert>(*alert));
    EXPECT_FALSE(alert->device);
    EXPECT_EQ(std::get<message::Alert>(alert->event).severity, orvane::message::Severity::Error);
    EXPECT_EQ(std::get<message::Alert>(alert->event).message, "R10: PlatformTilted (roll=2.3, pitch=-1.5)");
    auto tilt = probe_.next_from(kId);
    ASSERT_TRUE(tilt && telemetry_of(*tilt));
    EXPECT_EQ(tilt->device, kAddress);
    EXPECT_EQ(telemetry_of(*tilt)->at("tilt"), "-1.5");
    EXPECT_EQ(telemetry_of(*tilt)->at("roll"), "2.3");
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, "R10: PlatformTilted (roll=2.3, pitch=-1.5)"));

    r10.error(3, 0);
    const auto warn = probe_.next_from(kId);
    ASSERT_TRUE(warn && is<message::Alert>(*warn));
    EXPECT_EQ(std::get<message::Alert>(warn->event).severity, orvane::message::Severity::Warn);
    EXPECT_EQ(std::get<message::Alert>(warn->event).message, "R10: PlatformTilted");
    tilt = probe_.next_from(kId);
    ASSERT_TRUE(tilt && telemetry_of(*tilt));
    EXPECT_EQ(telemetry_of(*tilt)->at("tilt"), "-1.5");  // as they were

    // Armed again: the tilt is back to ok.
    r10.state(3);
    r10.state(2);
    const auto recording = probe_.next_from(kId);
    ASSERT_TRUE(recording && telemetry_of(*recording));
    EXPECT_EQ(telemetry_of(*recording)->at("device_state"), "recording");
    const auto rearmed = probe_.next_from(kId);
    ASSERT_TRUE(rearmed && telemetry_of(*rearmed));
    EXPECT_EQ(telemetry_of(*rearmed)->at("tilt"), "ok");
    EXPECT_EQ(telemetry_of(*rearmed)->at("roll"), "ok");
}

TEST_F(R10Session, NoRangeNoShotConfigAndModesAndClubsAreIgnored) {
    Capture log;
    R10Peripheral r10(world_);
    start();
    until_ready();
    send(message::SetDetectionMode{.mode = config::ShotDetectionMode::Putting});
    send(message::ClubInfo{{game_state::Club::Driver}});
    ASSERT_TRUE(eventually([&] {
        return log.contains(Level::Debug, kTarget, "mode change to Putting (ignored \u2014 R10 has no mode control)");
    }));
    r10.shot({.shot_id = 1, .ball = ShotValues::Ball{30, 5, 0, 0, 1000}});
    ASSERT_EQ(shot_messages().size(), 5u);
    EXPECT_TRUE(r10.shot_configs().empty());
    // The subscription and the wake-up are the only requests.
    const auto frames = r10.host_frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), palvory::gfdi::kProtobufRequest), 2);
}

TEST_F(R10Session, LostDeviceReconnectsAndCountsShotsAnew) {
    Capture log;
    R10Peripheral r10(world_);
    start();
    until_ready();
    r10.shot({.shot_id = 1, .ball = ShotValues::Ball{30, 5, 0, 0, 1000}});
    ASSERT_TRUE(probe_.next_event<message::ShotFinished>(kId));

    world_->disconnect(kAddress);
    const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
    ASSERT_TRUE(alert);
    EXPECT_EQ(std::get<message::Alert>(alert->event).message,
              "R10 connection error: transport error: BLE background thread exited");
    const auto reconnecting = probe_.next_from(kId);
    ASSERT_TRUE(reconnecting && is_status(*reconnecting, event::ActorStatus::Reconnecting));
    EXPECT_EQ(std::get<message::ActorStatus>(reconnecting->event).telemetry, (message::Telemetry{{"device_info", ""}}));
    const auto not_ready = probe_.next_from(kId);
    ASSERT_TRUE(not_ready && telemetry_of(*not_ready));
    EXPECT_EQ(not_ready->device, kAddress);
    EXPECT_EQ(*telemetry_of(*not_ready), (message::Telemetry{{"ready", "false"}}));
    // The lost device is shown no more: what named it or read it out is cleared.
    const auto cleared = probe_.next_from(kId);
    ASSERT_TRUE(cleared && is<message::DeviceTelemetry>(*cleared));
    EXPECT_EQ(cleared->device, "");
    EXPECT_EQ(std::get<message::DeviceTelemetry>(cleared->event),
              (message::DeviceTelemetry{"", "", "", message::Telemetry{{"ready", "false"}, {"device_state", ""}, {"tilt", ""}, {"roll", ""}}}));
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "BLE transport error: BLE background thread exited"));
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, "session error: transport error: BLE background thread exited"));
    EXPECT_TRUE(eventually([&] { return log.contains(Level::Info, kTarget, "reconnecting in 1s"); }));

    ASSERT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Starting); }));
    until_ready();
    EXPECT_EQ(r10.registrations(), 2);
    r10.shot({.shot_id = 2, .ball = ShotValues::Ball{30, 5, 0, 0, 1000}});
    const auto trigger = probe_.next_event<message::ShotTrigger>(kId);
    ASSERT_TRUE(trigger);
    EXPECT_EQ(trigger->key.shot_number, 1u);
}

// Once connected, failures say reconnecting and publish Reconnecting; the waits keep growing
// from the session that went well.
TEST_F(R10Session, FailuresAfterAConnectionAreReconnects) {
    Capture log;
    R10Peripheral r10(world_);
    start();
    until_ready();
    world_->inject({.op = ble::fake::Op::Connect, .error = ble::Error{ble::Code::Other, "out of range"}, .times = -1});
    world_->disconnect(kAddress);
    ASSERT_TRUE(eventually([&] { return log.contains(Level::Info, kTarget, "reconnecting in 3s"); }));
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, "session error: bluetooth: failed: out of range"));
    for (int i = 0; i < 3; ++i) {
        const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
        ASSERT_TRUE(alert);
        const auto status = probe_.next_from(kId);
        ASSERT_TRUE(status);
        EXPECT_TRUE(is_status(*status, event::ActorStatus::Reconnecting)) << i;
    }
    const auto waits = lines(log, Level::Info);
    EXPECT_EQ(std::count_if(waits.begin(), waits.end(), [](const std::string& l) { return l.starts_with("retrying"); }), 0);
}

// A refused registration ends the session (the device would otherwise be waited on for ever).
TEST_F(R10Session, RefusedRegistrationEndsTheSession) {
    Capture log;
    R10Peripheral r10(world_, R10Spec{.register_status = 3});
    start();
    const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
    ASSERT_TRUE(alert);
    EXPECT_EQ(std::get<message::Alert>(alert->event).message,
              "R10 connection error: MultiLink registration failed: status 3");
    EXPECT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Reconnecting); }));
    // The link is let go, so the next attempt finds the device again.
    EXPECT_TRUE(eventually([&] { return r10.registrations() >= 2; }));
}

// A device that never completes the handshake ends the session when its time is up.
TEST_F(R10Session, HandshakeThatNeverCompletesEndsTheSession) {
    Capture log;
    R10Peripheral r10(world_, R10Spec{.silent = true});
    R10Timings timings = fast_actor();
    timings.client.handshake_timeout = 1s;
    start(std::nullopt, timings);
    const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
    ASSERT_TRUE(alert);
    EXPECT_EQ(std::get<message::Alert>(alert->event).message, "R10 connection error: handshake timeout");
    EXPECT_TRUE(eventually([&] { return !world_->connected(kAddress); }, 5s));
}

TEST_F(R10Session, ProtocolErrorsAlertAndTheSessionGoesOn) {
    Capture log;
    R10Peripheral r10(world_);
    start();
    until_ready();
    for (auto& n : palvory::test::device_frame(5, palvory::gfdi::kProtobufResponse,
                                               {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xb2, 0x02}))
        world_->notify(kAddress, n.uuid, n.value);
    const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
    ASSERT_TRUE(alert);
    const std::string text = std::get<message::Alert>(alert->event).message;
    EXPECT_EQ(text.rfind("R10 protocol error: protobuf decode failed: ", 0), 0u) << text;
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, text.substr(std::string_view("R10 ").size())));
    r10.shot({.shot_id = 4, .ball = ShotValues::Ball{30, 5, 0, 0, 1000}});
    EXPECT_TRUE(probe_.next_event<message::ShotFinished>(kId));
}

// A device sending garbage (production limits): its alerts and warnings are cut to a burst, and
// a device error right after them still reaches the user, its missing tilt written NaN.
TEST_F(R10Session, AFloodOfBadFramesIsLimitedPerText) {
    Capture log;
    R10Peripheral r10(world_);
    start();
    until_ready();
    // Each text gets the burst, then one more per refill for as long as the frames take to be
    // read: a slow or busy machine takes longer, and more of them pass.
    const auto since = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        for (auto& n : palvory::test::device_frame(5, palvory::gfdi::kProtobufResponse,
                                                   {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xb2, 0x02}))
            world_->notify(kAddress, n.uuid, n.value);
    r10.shot({.shot_id = 4, .ball = ShotValues::Ball{30, 5, 0, 0, 1000}});
    int alerts = 0;
    while (auto m = probe_.next_from(kId)) {
        alerts += std::holds_alternative<message::Alert>(m->event);
        if (std::holds_alternative<message::ShotFinished>(m->event)) break;
    }
    const auto limits = fast_actor().limits;
    const auto most = limits.burst + static_cast<std::size_t>((std::chrono::steady_clock::now() - since) / limits.refill);
    EXPECT_GE(alerts, static_cast<int>(limits.burst));
    EXPECT_LE(alerts, static_cast<int>(most));
    EXPECT_LE(lines(log, Level::Warn).size(), most);

    r10.error(3, 1, std::pair{std::numeric_limits<float>::quiet_NaN(), 1.0f});
    const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
    ASSERT_TRUE(alert);
    EXPECT_EQ(std::get<message::Alert>(alert->event).message, "R10: PlatformTilted (roll=NaN, pitch=1.0)");
    const auto tilt = probe_.next_from(kId);
    ASSERT_TRUE(tilt && telemetry_of(*tilt));
    EXPECT_EQ(telemetry_of(*tilt)->at("roll"), "NaN");
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, "R10: PlatformTilted (roll=NaN, pitch=1.0)"));
}

// Never connected: retrying, Starting again, no readiness; the waits grow by one step to 15.
TEST_F(R10Session, FailuresWaitOneStepMoreEachTimeUpToFifteen) {
    Capture log;
    R10Timings timings = fast_actor();
    timings.backoff_step = 1ms;
    std::atomic<int> attempts = 0;
    start(std::nullopt, timings, [&attempts](const actors::r10::WaitUntil&, const ble::Claimant&) -> tl::expected<actors::r10::R10Link, palvory::error::Error> {
        ++attempts;
        return tl::unexpected(palvory::error::Error{palvory::error::Code::NoAdapter, {}});
    });
    ASSERT_TRUE(eventually([&] { return attempts >= 19; }));
    stop();
    std::vector<std::string> waits;
    for (const auto& line : lines(log, Level::Info))
        if (line.starts_with("retrying")) waits.push_back(line);
    ASSERT_GE(waits.size(), 17u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(waits[i], fmt::format("retrying in {}s", std::min(i + 1, 15)));
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, "session error: no BLE adapter found"));
    EXPECT_FALSE(log.contains(Level::Info, kTarget, "reconnecting in 1s"));
}

TEST_F(R10Session, ShutdownDuringAWaitEndsPromptly) {
    Capture log;
    R10Timings timings = fast_actor();
    timings.backoff_step = 1s;
    start(std::nullopt, timings, [](const actors::r10::WaitUntil&, const ble::Claimant&) -> tl::expected<actors::r10::R10Link, palvory::error::Error> {
        return tl::unexpected(palvory::error::Error{palvory::error::Code::NoAdapter, {}});
    });
    const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
    ASSERT_TRUE(alert);
    EXPECT_EQ(std::get<message::Alert>(alert->event).message, "R10 connection error: no BLE adapter found");
    ASSERT_TRUE(eventually([&] { return log.contains(Level::Info, kTarget, "retrying in 1s"); }));
    const auto began = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 300ms);
}

TEST_F(R10Session, ShutdownDuringASearchNeverConnects) {
    Capture log;
    R10Peripheral r10(world_);
    auto link = fast_link();
    link.scan_time = 20s;
    start(std::nullopt, fast_actor(), fake_connector(link));
    ASSERT_TRUE(eventually([&] { return world_->scanning("hci0") > 0; }));
    const auto began = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 0);
    EXPECT_FALSE(log.contains(Level::Warn, kTarget, "session error: device search cancelled"));
}

TEST_F(R10Session, ShutdownDuringASessionLetsTheDeviceGo) {
    R10Peripheral r10(world_);
    start();
    until_ready();
    ASSERT_TRUE(world_->connected(kAddress));
    stop();
    EXPECT_TRUE(eventually([&] { return !world_->connected(kAddress); }, 5s));
}

// A write that gets no answer while the device goes on sending: the session's
// acknowledgements fill the link's queue of writes behind it, and the session waits for room
// until that write fails and ends the link. The shot that came meanwhile is read before the
// session ends: it reaches the bus once, and is not named as lost.
TEST_F(R10Session, AShotWaitingWhenAHangingWriteEndsTheLinkReachesTheBus) {
    Capture log;
    R10Peripheral r10(world_);
    start();
    until_ready();
    world_->inject({.op = ble::fake::Op::Write, .target = kAddress, .delay = 120s});
    for (int i = 0; i < 40; ++i) r10.state(4);  // each one acknowledged
    r10.shot({.shot_id = 7, .ball = ShotValues::Ball{70, 12.5, -1.5, 0, 3000}});
    const auto trigger = probe_.next_event<message::ShotTrigger>(kId);
    ASSERT_TRUE(trigger);
    EXPECT_EQ(trigger->key.shot_number, 1u);
    ASSERT_TRUE(probe_.next_event<message::ShotFinished>(kId));
    const auto warned = [&](std::string_view part) {
        const auto warnings = lines(log, Level::Warn);
        return std::any_of(warnings.begin(), warnings.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(eventually([&] { return warned("session error: transport error: BLE write failed"); }));
    ASSERT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Starting); }));
    until_ready();
    EXPECT_FALSE(probe_.next_event<message::ShotTrigger>(kId, 200ms));
    EXPECT_FALSE(warned("cut off"));
}

// The device stops answering writes while it goes on sending: the session's acknowledgements
// fill the link's write queue, and the next one waits for room. A stop ends that wait at once,
// and the write in flight with the link.
TEST_F(R10Session, ShutdownWhileAWriteWaitsForRoomEndsAtOnce) {
    Capture log;
    R10Peripheral r10(world_);
    auto link = fast_link();
    link.write_queue = 2;
    link.write_timeout = 30s;  // only the stop ends the waits
    start(std::nullopt, fast_actor(), fake_connector(link));
    until_ready();
    // A write of the start-up may still be on its way: it goes out, or is the one in flight.
    const int writes = world_->calls(ble::fake::Op::Write);
    world_->inject({.op = ble::fake::Op::Write, .delay = 60s, .times = -1});
    for (int i = 0; i < 4; ++i) r10.state(i % 2 == 0 ? 1 : 2);  // one in flight, two queued, one waiting
    ASSERT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::Write) > writes; }));
    std::this_thread::sleep_for(200ms);  // the session reads the rest and waits for room
    const int in_flight = world_->calls(ble::fake::Op::Write);
    const auto stopped = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(world_->calls(ble::fake::Op::Write), in_flight);  // nothing queued went out
    EXPECT_TRUE(lines(log, Level::Warn).empty());
    for (const auto& line : lines(log, Level::Info)) EXPECT_EQ(line.find("cancelled"), std::string::npos) << line;
}

// The device's identifier reaches the bus as valid UTF-8 and the log escaped.
TEST_F(R10Session, DeviceTextsAreCleaned) {
    Capture log;
    R10Peripheral r10(world_, R10Spec{.id = "R10\x1b[31m\xFF"});
    start();
    const auto connected =
        probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Connected); });
    ASSERT_TRUE(connected);
    EXPECT_EQ(std::get<message::ActorStatus>(connected->event).telemetry.at("device_info"),
              "Garmin R10 (R10\x1b[31m\xEF\xBF\xBD)");
    const auto info = probe_.next([](const WrenfoldMessage& m) { return is<message::DeviceTelemetry>(m); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->device, "R10\x1b[31m\xEF\xBF\xBD");
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "connected to R10 at R10\\u{1b}[31m\xEF\xBF\xBD (mtu=23)"));
}

// --- conversions

// Two sections and one R10, both searching through the program's one central: the device is
// the first link's alone. The other section searches on (Starting, never connected) without
// touching the device, whose link is never torn down, and takes the second R10 that appears.
TEST_F(R10Session, TwoSectionsNeverShareAnR10) {
    Capture log;
    R10Peripheral first(world_);
    const auto manager = ble::fake::make_manager(world_);
    const auto connector = actors::r10::ble_connector(
        [manager] { return ble::Result<std::shared_ptr<ble::Manager>>(manager); }, fast_link());
    const auto flag = bus::make_shutdown_flag();
    std::map<std::string, std::unique_ptr<R10Actor>> actors;
    // Both threads are told to end before they are joined, whatever the outcome.
    const std::shared_ptr<void> stop_both(nullptr, [flag](void*) { flag->set(); });
    for (const std::string id : {"r10.0", "r10.1"}) {
        bus::BusSender sender(id, bus_, flag);
        auto receiver = sender.subscribe();
        actors[id] = std::make_unique<R10Actor>(std::nullopt, config::ShotDetectionMode::Full, connector, fast_actor());
        actors[id]->start(nullptr, std::move(sender), std::move(receiver));
    }
    // Whichever section armed first holds the device; the other must never connect to it.
    wrenfold::testing::ClaimWatch watch(probe_, "r10.0", "r10.1");
    ASSERT_TRUE(watch.wait_for_holder(kAddress));
    const std::string holder = watch.holder;
    const std::string other = watch.other;
    const std::string in_use = "R10 AA:BB:CC:DD:EE:FF is used by " + holder + "; searching for another";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(watch.next_alert_of_other(), in_use);
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, in_use));
    EXPECT_FALSE(log.contains(Level::Warn, kTarget, "session error: no Garmin R10 found \u2014 pair at OS level first"));
    first.shot({.shot_id = 1, .ball = ShotValues::Ball{30, 5, 0, 0, 1000}});
    const auto shot = watch.next([&](const WrenfoldMessage& m) { return wrenfold::testing::event_is<message::ShotFinished>(m, holder); });
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->device, kAddress);
    EXPECT_EQ(watch.other_statuses, (std::set<event::ActorStatus>{event::ActorStatus::Starting}));
    EXPECT_EQ(first.registrations(), 1);
    EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 1);
    EXPECT_EQ(world_->calls(ble::fake::Op::Disconnect), 0);
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "retrying in 2s"));

    // A second R10 appears: the searching section takes it.
    const std::string second_address = "AA:BB:CC:DD:EE:01";
    R10Peripheral second(world_, {.id = second_address});
    const auto taken = probe_.next([&](const WrenfoldMessage& m) { return wrenfold::testing::ready_on(m, second_address); });
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->actor, other);
    second.shot({.shot_id = 1, .ball = ShotValues::Ball{40, 5, 0, 0, 1000}});
    const auto second_shot = probe_.next_event<message::ShotFinished>(other);
    ASSERT_TRUE(second_shot);
    EXPECT_EQ(first.registrations(), 1);
    EXPECT_EQ(world_->calls(ble::fake::Op::Disconnect), 0);
    EXPECT_TRUE(world_->connected(kAddress));

    flag->set();
    for (auto& [id, actor] : actors) EXPECT_TRUE(actor->join_until(std::chrono::steady_clock::now() + wrenfold::testing::kPatience));
    // Each link let its own device go.
    EXPECT_FALSE(world_->connected(kAddress));
    EXPECT_FALSE(world_->connected(second_address));
}

// The R10 moves to the other section while its holder restarts. Nothing the former holder
// publishes from then on names the device, and its search, which finds only the R10 the other
// section holds, says so; a search that finds no R10 at all asks for pairing.
TEST_F(R10Session, AnR10ThatMovesIsNoLongerShownByItsFormerHolder) {
    Capture log;
    const auto manager = ble::fake::make_manager(world_);
    const auto connector = actors::r10::ble_connector(
        [manager] { return ble::Result<std::shared_ptr<ble::Manager>>(manager); }, fast_link());
    std::map<std::string, bus::SharedShutdownFlag> flags;
    std::map<std::string, std::unique_ptr<R10Actor>> actors;
    const auto start_section = [&](const std::string& id) {
        flags[id] = bus::make_shutdown_flag();
        bus::BusSender sender(id, bus_, flags[id]);
        auto receiver = sender.subscribe();
        actors[id] = std::make_unique<R10Actor>(std::nullopt, config::ShotDetectionMode::Full, connector, fast_actor());
        actors[id]->start(nullptr, std::move(sender), std::move(receiver));
    };
    // Every thread is told to end before it is joined, whatever the outcome.
    const std::shared_ptr<void> stop_all(nullptr, [&flags](void*) {
        for (auto& [id, flag] : flags) flag->set();
    });
    const std::string not_found = "R10 connection error: no Garmin R10 found \u2014 pair at OS level first";
    const auto alert_of = [](const WrenfoldMessage& m) { return std::get<message::Alert>(m.event).message; };
    start_section("r10.0");
    start_section("r10.1");
    std::set<std::string> asked;
    while (asked.size() < 2) {
        const auto alert = probe_.next([](const WrenfoldMessage& m) { return std::holds_alternative<message::Alert>(m.event); });
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert_of(*alert), not_found);
        asked.insert(alert->actor);
    }

    std::optional<R10Peripheral> r10;
    r10.emplace(world_);
    wrenfold::testing::ClaimWatch watch(probe_, "r10.0", "r10.1");
    ASSERT_TRUE(watch.wait_for_holder(kAddress));
    const std::string former = watch.holder;
    const std::string taker = watch.other;
    std::optional<std::string> alert;
    do alert = watch.next_alert_of_other();  // searches that ended before the R10 came
    while (alert == not_found);
    EXPECT_EQ(alert, "R10 AA:BB:CC:DD:EE:FF is used by " + former + "; searching for another");

    // The holder stops: the other section takes the device, and the former holder's last
    // words no longer name it.
    flags[former]->set();
    EXPECT_TRUE(actors[former]->join_until(std::chrono::steady_clock::now() + wrenfold::testing::kPatience));
    std::vector<WrenfoldMessage> said;
    const auto taken = probe_.next([&](const WrenfoldMessage& m) {
        if (m.actor == former) said.push_back(m);
        return m.actor == taker && wrenfold::testing::ready_on(m, kAddress);
    });
    ASSERT_TRUE(taken);
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(wrenfold::testing::status_is(said.back(), former, event::ActorStatus::Disconnected));

    // Started again, it shows no device, and its search says who has the R10.
    start_section(former);
    const std::string in_use = "R10 AA:BB:CC:DD:EE:FF is used by " + taker + "; searching for another";
    const auto told = probe_.next([&](const WrenfoldMessage& m) {
        if (m.actor == former) said.push_back(m);
        return m.actor == former && std::holds_alternative<message::Alert>(m.event);
    });
    ASSERT_TRUE(told);
    EXPECT_EQ(alert_of(*told), in_use);
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, in_use));
    for (const auto& m : said) {  // the alerts aside, which say who has the device
        if (!std::holds_alternative<message::Alert>(m.event)) {
            EXPECT_FALSE(wrenfold::testing::names(m, kAddress)) << message::to_json(m);
        }
    }
    const auto last_status = std::find_if(said.rbegin(), said.rend(), [](const WrenfoldMessage& m) {
        return std::holds_alternative<message::ActorStatus>(m.event);
    });
    ASSERT_NE(last_status, said.rend());
    EXPECT_EQ(std::get<message::ActorStatus>(last_status->event).telemetry.at("device_info"), "");
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const WrenfoldMessage& m) {
        const auto* t = std::get_if<message::DeviceTelemetry>(&m.event);
        return t && t->manufacturer == "" && t->model == "" && m.device == "";
    }));
    EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 2);
}

TEST(R10Texts, SpinsAreWholeNumbers) {
    using actors::r10::whole_rpm;
    const std::pair<double, std::int32_t> cases[] = {
        {2499.5, 2500},
        {-300.5, -301},
        {0.4, 0},
        {std::nan(""), 0},
        {1e12, std::numeric_limits<std::int32_t>::max()},
        {-1e12, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& [rpm, whole] : cases) EXPECT_EQ(whole_rpm(rpm), whole) << rpm;
}

}  // namespace
}  // namespace r10_actor_tests
