// The Square actor against a scripted Omni on the in-process fake Bluetooth world.

#include <gtest/gtest.h>

#include "app/src/resolution.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "app/src/actors/square/calibration.hpp"
#include "app/src/actors/square/actor.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "app/tests/support/claim_watch.hpp"
#include "testing/wait.hpp"
#include "ble/src/fake/central.hpp"
#include "quindle/src/link_host.hpp"
#include "quindle/tests/omni.hpp"

// Named: the device actors' tests share one unit.
namespace square_actor_tests {
namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using actors::square::SquareActor;
using actors::square::SquareSettings;
using actors::square::SquareTimings;
using log::Capture;
using log::Level;
using message::WrenfoldMessage;
using orvane::units::Distance;
using orvane::units::Velocity;
using quindle::testing::ClubValues;
using quindle::testing::Omni;
using quindle::testing::OmniSpec;
using wrenfold::testing::BusProbe;
using wrenfold::testing::eventually;
using wrenfold::testing::kinds_of;
using wrenfold::testing::telemetry_of;

// The log target has_line() filters on, and the one the flood test compares records with. A line
// with the expected words but another target doesn't count, so these tests depend on the target
// string as much as on the text.
constexpr std::string_view kTarget = "wrenfold::actors::square";
// The id that start_with() gives the actor's sender and that the helpers below match. The tests
// with two sections make their own actors and pass their ids to the shared helpers themselves.
const std::string kId = "square.0";
const std::string kName = "SquareGolf 12AB";

// Shortens the link's waits so that a test takes milliseconds. The search keeps 2 s, and the tests
// that depend on its length set their own: 30 ms for a quick failure, 200 ms for repeated rounds,
// 20 s for a stop in mid-search.
quindle::transport::LinkTimings fast_link() {
    quindle::transport::LinkTimings t;
    t.settle = 5ms;
    t.power_wait = 100ms;
    t.power_poll = 10ms;
    t.search = 2s;
    t.search_pause = 10ms;
    t.name_window = 100ms;
    t.name_poll = 10ms;
    return t;
}

// With a 20 ms step and a 300 ms ceiling, the wait between sessions stays under a second, which is
// why the log lines checked below read "reconnecting in 0s" and "retrying in 0s". Heartbeat and
// silence times keep their defaults unless a test sets them.
SquareTimings fast_actor() {
    SquareTimings t;
    t.backoff_step = 20ms;
    t.backoff_max = 300ms;
    return t;
}

// Matches on the actor id as well as the status, so a message from the tester's own sender or from
// another section can't satisfy a wait meant for square.0.
bool is_status(const WrenfoldMessage& m, event::ActorStatus status) { return wrenfold::testing::status_is(m, kId, status); }

template <class E>
bool is(const WrenfoldMessage& m) {
    return wrenfold::testing::event_is<E>(m, kId);
}

bool has_line(const Capture& log, Level level, std::string_view text) { return log.contains(level, kTarget, text); }

// Runs one actor between a fake Bluetooth world and a bus that the probe listens to. A test puts
// an Omni into the world, calls start(), follows the bus through probe_ and looks at the bytes the
// Omni received. A test's local Omni and Capture are destroyed before TearDown stops the actor, so
// the world belongs to the fixture and outlives both.
class SquareSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Debug, because several tests look for debug lines such as "device state: Ready" and
        // "battery 87% Charging". TearDown sets the filter back to info, since it is shared by the
        // tests that run in the same process.
        log::set_filter("wrenfold=debug");
        world_->add_adapter({.id = "hci0"});
        // Makes a new manager at each call, over the one world. The lambda holds its own shared
        // pointer, so it stays valid wherever the connector keeps it. The two-section tests
        // replace it with one that hands out a single manager, as their point is the claim between
        // links that share a central.
        backend_ = [w = world_]() -> ble::Result<std::shared_ptr<ble::Manager>> { return ble::fake::make_manager(w); };
    }
    void TearDown() override {
        stop();
        log::set_filter("wrenfold=info");
    }

    void start(SquareSettings settings = {}, SquareTimings timings = fast_actor(),
               quindle::transport::LinkTimings link = fast_link()) {
        // Goes through the real connector, so the search, the name lookup and the Connect run
        // against the fake world. A test that needs to stand between the actor and its link calls
        // start_with() with a connector of its own.
        start_with(std::move(settings), actors::square::ble_connector(backend_, link), timings);
    }
    void start_with(SquareSettings settings, actors::square::Connector connector, SquareTimings timings = fast_actor()) {
        // A flag per start, because stop() leaves it set. The receiver is subscribed before the
        // actor runs, so a message that a test sends as soon as start() returns finds the actor
        // already subscribed.
        flag_ = bus::make_shutdown_flag();
        bus::BusSender sender(kId, bus_, flag_);
        auto receiver = sender.subscribe();
        actor_ = std::make_unique<SquareActor>(std::move(settings), std::move(connector), timings);
        actor_->start(nullptr, std::move(sender), std::move(receiver));
    }
    void stop() {
        // Does nothing when no actor was started here or when the flag is already set. TearDown
        // can therefore follow a test that called stop(), one that built its own actors, or one
        // that set flag_ by hand; that last kind has to join and reset actor_ itself.
        if (!flag_ || flag_->is_set()) return;
        flag_->set();
        // Reads the bus up to the Disconnected status, so whatever the actor said before it is
        // consumed here. A test that wants those last messages must set the flag and read them
        // itself. The join comes after, within a bounded time, so that a stuck thread shows up as
        // a failed expectation.
        EXPECT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Disconnected); }));
        EXPECT_TRUE(actor_->join_until(std::chrono::steady_clock::now() + wrenfold::testing::kPatience));
        actor_.reset();
    }

    // Waits for the device to report ready after arming.
    void until_ready() {
        // Looks for the key before reading it, since other telemetry from the actor, such as the
        // shot count, has no "ready" entry and at() would throw. The wait also consumes the
        // start-up messages, which lets the shot tests expect the shot's own events first.
        ASSERT_TRUE(probe_.next([](const WrenfoldMessage& m) {
            const auto* t = telemetry_of(m);
            return m.actor == kId && t && t->count("ready") && t->at("ready") == "true";
        }));
    }

    // Sent under the id "tester", so shot_messages() and the other reads by kId pass over it.
    void send(message::WrenfoldEvent e) { tester_.send(WrenfoldMessage(std::move(e))); }

    // Shot events of the actor until shot_finished, or a discard alert.
    std::vector<WrenfoldMessage> shot_messages() {
        // The closing message is part of the result, so back() tells a finished shot from a
        // discarded one. If the probe runs out of patience, the list ends without either and may
        // be empty; callers check the size or emptiness before they index it.
        std::vector<WrenfoldMessage> out;
        while (auto m = probe_.next_from(kId)) {
            out.push_back(*m);
            if (std::holds_alternative<message::ShotFinished>(m->event)) break;
            if (std::holds_alternative<message::Alert>(m->event)) break;
        }
        return out;
    }

    // Declaration order matters from here to actor_. The probe and the tester are built from bus_,
    // so it must come before them, and actor_ is last so that it is destroyed first, while the
    // world, the bus and the flag still exist.
    std::shared_ptr<ble::fake::World> world_ = std::make_shared<ble::fake::World>();
    quindle::transport::BackendFactory backend_;
    bus::ChannelSender bus_ = bus::make_channel().first;
    BusProbe probe_{bus_};
    bus::BusSender tester_{"tester", bus_, bus::make_shutdown_flag()};
    bus::SharedShutdownFlag flag_;
    std::unique_ptr<SquareActor> actor_;
};

TEST_F(SquareSession, ConnectsReadsTheDeviceAndArms) {
    Capture log;
    Omni omni(world_);
    start();
    EXPECT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Starting); }));
    const auto connected =
        probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Connected); });
    ASSERT_TRUE(connected);
    // The Connected status names the device in its telemetry but leaves the message's own device
    // field unset. The device_telemetry that follows is the first message to carry it.
    EXPECT_FALSE(connected->device);
    EXPECT_EQ(std::get<message::ActorStatus>(connected->event).telemetry,
              (message::Telemetry{{"device_info", "Square Golf Omni SquareGolf 12AB (AA:BB:CC:DD:EE:01)"},
                                  {"ble_address", "AA:BB:CC:DD:EE:01"},
                                  {"shot_count", "0"}}));
    const auto info = probe_.next([](const WrenfoldMessage& m) { return is<message::DeviceTelemetry>(m); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->device, kName);
    const auto& t = std::get<message::DeviceTelemetry>(info->event);
    EXPECT_EQ(t.manufacturer, "Invant");
    EXPECT_EQ(t.model, "Omni");
    EXPECT_EQ(t.firmware, "5.6.7");
    EXPECT_EQ(t.telemetry, (message::Telemetry{{"ready", "false"}}));
    until_ready();

    // Byte 1 is the command and byte 2 a counter that goes up by one with each write, here 1 to 4.
    // The comparison is of the whole list, so it fails on a missing or reordered command as well
    // as on an extra one written before the device reported ready.
    const std::vector<quindle::testing::Bytes> expected{
        {0x00, 0x86, 0x01, 0, 0, 0, 0, 0, 0},          // hello
        {0x00, 0x83, 0x02, 0, 0, 0, 0, 0, 0},          // heartbeat
        {0x00, 0x82, 0x03, 0x07, 0x02, 0x00, 0, 0, 0},  // the 7-iron
        {0x00, 0x81, 0x04, 0x01, 0x11, 0x00, 0, 0, 0},  // armed, advanced spin
    };
    EXPECT_EQ(omni.commands(), expected);
    EXPECT_TRUE(has_line(log, Level::Info, "searching for Square Golf device..."));
    EXPECT_TRUE(has_line(log, Level::Info, "connected to SquareGolf 12AB at AA:BB:CC:DD:EE:01"));
    EXPECT_TRUE(has_line(log, Level::Info, "model Omni, firmware lm 5.6.7 (mmi 3.4), hw HW-2, id SQ-0042"));
    EXPECT_TRUE(has_line(log, Level::Info, "armed with 7i"));
    EXPECT_TRUE(has_line(log, Level::Debug, "device state: Ready"));
}

// Device states and battery reports: each device_telemetry carries the whole map so far.
TEST_F(SquareSession, TelemetryFollowsStatesAndBattery) {
    Capture log;
    Omni omni(world_, OmniSpec{.model = ""});
    SquareTimings timings = fast_actor();
    // A second heartbeat would bring another ack, and with it a state report between the expected
    // ones. The silence timeout is set beyond the interval so that the quiet in between isn't
    // taken for a lost device.
    timings.client.heartbeat_interval = 1h;  // only the first heartbeat: its ack is the one state report
    timings.client.silence_timeout = 2h;
    start({}, timings);
    const auto connected =
        probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Connected); });
    ASSERT_TRUE(connected);
    EXPECT_EQ(std::get<message::ActorStatus>(connected->event).telemetry.at("device_info"),
              "Square Golf SquareGolf 12AB (AA:BB:CC:DD:EE:01)");
    // Skips the status messages and returns the next device_telemetry, or nothing once the probe
    // gives up. No telemetry in between is dropped, so the expectations below check the order and
    // the absence of extra reports as well as the contents.
    const auto next_telemetry = [&] {
        const auto m = probe_.next([](const WrenfoldMessage& m) { return is<message::DeviceTelemetry>(m); });
        return m ? std::optional(std::get<message::DeviceTelemetry>(m->event)) : std::nullopt;
    };
    const auto info = next_telemetry();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->model);  // an empty model is left out
    EXPECT_EQ(info->telemetry, (message::Telemetry{{"ready", "false"}}));

    using T = message::Telemetry;
    // The manufacturer comes with the first report after connecting and is left out of the later
    // ones, which repeat only the map.
    const auto expect_next = [&](const T& expected) {
        const auto t = next_telemetry();
        ASSERT_TRUE(t);
        EXPECT_FALSE(t->manufacturer);
        EXPECT_EQ(t->telemetry, expected);
    };
    expect_next(T{{"ready", "false"}, {"device_state", "waiting"}});  // the heartbeat's ack
    expect_next(T{{"ready", "true"}, {"device_state", "ready"}});     // armed
    omni.send(quindle::testing::battery_frame(87, 2));
    expect_next(T{{"ready", "true"}, {"device_state", "ready"}, {"battery_pct", "87"}});
    // Readiness and the state word are separate. State 1 clears "ready" but has no word of its own
    // on the bus, so "device_state" still says "ready" from the report before; states 5 and 6
    // replace it with "recording" and "processing".
    omni.send(quindle::testing::ack_frame(1));  // idle: not ready, the last state word stays
    expect_next(T{{"ready", "false"}, {"device_state", "ready"}, {"battery_pct", "87"}});
    omni.send(quindle::testing::ack_frame(5));
    expect_next(T{{"ready", "false"}, {"device_state", "recording"}, {"battery_pct", "87"}});
    omni.send(quindle::testing::ack_frame(6));
    expect_next(T{{"ready", "false"}, {"device_state", "processing"}, {"battery_pct", "87"}});
    EXPECT_TRUE(has_line(log, Level::Debug, "battery 87% Charging"));
    EXPECT_TRUE(has_line(log, Level::Debug, "device state: Idle"));
}

TEST_F(SquareSession, ShotEventsWithCalibratedImpact) {
    Capture log;
    Omni omni(world_);
    start();
    until_ready();
    // The ball's arguments are speed, launch angle, direction, then total, back and side spin.
    // Signs differ between device and bus: side spin 300 comes out as -300 and a horizontal impact
    // of 4.0 as a lateral -4.0.
    omni.shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300),
               quindle::testing::club_frame({.path = 2.0, .face = -1.0, .attack = -3.0, .loft = 15.0, .impact_h = 4.0,
                                             .impact_v = -4.5, .speed = 40.0, .smash = 1.5}));
    const auto messages = shot_messages();
    // The order is part of the contract: the count goes up in a status message first, the trigger
    // introduces the key, and shot_finished closes the shot under that same key. The later tests
    // index these messages by position, with the face impact at 4 when there are six.
    ASSERT_EQ(kinds_of(messages), (std::vector<std::string_view>{"actor_status", "shot_trigger", "ball_flight", "club_path",
                                                    "face_impact", "shot_finished"}));
    EXPECT_EQ(std::get<message::ActorStatus>(messages[0].event).telemetry, (message::Telemetry{{"shot_count", "1"}}));
    const auto key = std::get<message::ShotTrigger>(messages[1].event).key;
    EXPECT_EQ(key.shot_number, 1u);
    // The length of a UUID in its usual text form, 32 hex digits and 4 hyphens.
    EXPECT_EQ(key.shot_id.size(), 36u);
    EXPECT_EQ(messages[1].device, kName);

    const auto& ball = *std::get<message::BallFlight>(messages[2].event).ball;
    EXPECT_EQ(ball.launch_speed, Velocity::Mps(60.0));
    EXPECT_EQ(ball.launch_elevation, 12.5);
    EXPECT_EQ(ball.launch_azimuth, -1.5);
    EXPECT_EQ(ball.backspin_rpm, 2900);
    EXPECT_EQ(ball.sidespin_rpm, -300);
    EXPECT_FALSE(ball.carry_distance);

    const auto& club = *std::get<message::ClubPath>(messages[3].event).club;
    EXPECT_EQ(club.club_speed, Velocity::Mps(40.0));
    EXPECT_EQ(club.path, 2.0);
    EXPECT_EQ(club.face_angle, -1.0);
    EXPECT_EQ(club.attack_angle, -3.0);
    EXPECT_EQ(club.dynamic_loft, 15.0);
    EXPECT_EQ(club.smash_factor, 1.5);

    const auto& impact = *std::get<message::FaceImpact>(messages[4].event).impact;
    EXPECT_EQ(impact.lateral, Distance::Millimeters(-4.0));
    // The device measures from the dot and the calibration adds the distance from the dot's bottom
    // to the face centre: 19 + (-4.5) = 14.5 mm.
    EXPECT_EQ(impact.vertical, Distance::Millimeters(14.5));  // the 7-iron's 19 mm
    EXPECT_EQ(std::get<message::ShotFinished>(messages[5].event).key, key);

    // The club report is asked for with 0x87 after the ball has been read, so that request is the
    // last command of the shot.
    EXPECT_EQ(omni.opcodes().back(), 0x87);
    EXPECT_TRUE(has_line(log, Level::Info, "shot #1"));
    // The log uses miles per hour where the bus keeps metres per second: 60 m/s is 134.2 mph, and
    // the club's 40 m/s below is 89.5.
    EXPECT_TRUE(has_line(log, Level::Info, "  ball: 134.2mph VLA=12.5 HLA=-1.5 back=2900rpm side=-300rpm"));
    EXPECT_TRUE(has_line(log, Level::Info, "  club: 89.5mph face=-1.0 path=2.0 AoA=-3.0 smash=1.50"));
    EXPECT_TRUE(has_line(log, Level::Info, "  impact (beta): toe=-4.0mm up=14.5mm"));
}

TEST_F(SquareSession, ShotsWithoutClubValuesOrImpact) {
    Capture log;
    Omni omni(world_);
    // Starts on the putter so that the balls below, which read no spin at all, are kept. With
    // another club selected the zero-spin rule would discard them and no ball_flight would come.
    start(SquareSettings{.club = game_state::Club::Putter});
    until_ready();
    // Only attack and smash: no club data at all.
    omni.shoot(quindle::testing::ball_frame(3.0, 1.0, 0.0, 0, 0, 0), quindle::testing::club_frame({.attack = -1.0, .smash = 1.2}));
    auto messages = shot_messages();
    // Four messages, not six: without a speed, path or face value the club frame gives neither
    // club_path nor face_impact, and the shot still finishes.
    EXPECT_EQ(kinds_of(messages), (std::vector<std::string_view>{"actor_status", "shot_trigger", "ball_flight", "shot_finished"}));
    EXPECT_TRUE(has_line(log, Level::Debug, "  no club data (sticker not tracked)"));

    // A putt with both impacts: the putter has no calibration, so only the lateral one stays.
    omni.shoot(quindle::testing::ball_frame(3.5, 1.0, 0.0, 0, 0, 0),
               quindle::testing::club_frame({.path = 0.5, .impact_h = 1.0, .impact_v = 2.0, .speed = 2.0}));
    messages = shot_messages();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(std::get<message::ShotTrigger>(messages[1].event).key.shot_number, 2u);
    const auto& impact = *std::get<message::FaceImpact>(messages[4].event).impact;
    EXPECT_EQ(impact.lateral, Distance::Millimeters(-1.0));
    // Without a calibration there is nothing to add the 2.0 mm to, so the height is left out on
    // the bus, while the log line prints the gap as NaN.
    EXPECT_FALSE(impact.vertical);
    EXPECT_TRUE(has_line(log, Level::Info, "  impact (beta): toe=-1.0mm up=NaNmm"));
}

TEST_F(SquareSession, ClubInfoSelectsTheClubAndItsCalibration) {
    Capture log;
    Omni omni(world_);
    start();
    until_ready();
    // Sent first so that the count below shows it was ignored: four start-up commands and the
    // driver make five, and the driver's frame carries counter 5. Had the 7-iron been written
    // again, the driver would have been the sixth.
    send(message::ClubInfo{{game_state::Club::Iron7}});  // the current club: nothing to write
    send(message::ClubInfo{{game_state::Club::Driver}});
    ASSERT_TRUE(eventually([&] { return omni.commands().size() == 5; }));
    EXPECT_EQ(omni.commands().back(), (quindle::testing::Bytes{0x00, 0x82, 0x05, 0x01, 0x00, 0x00, 0, 0, 0}));
    EXPECT_TRUE(has_line(log, Level::Info, "club -> Dr"));

    omni.shoot(quindle::testing::ball_frame(70.0, 10.0, 0.0, 2500, 2500, 0),
               quindle::testing::club_frame({.path = 1.0, .impact_v = -4.5}));
    const auto messages = shot_messages();
    ASSERT_EQ(messages.size(), 6u);
    // The driver's default distance is 15 mm, so the same -4.5 that gave 14.5 with the 7-iron
    // gives 10.5 here.
    EXPECT_EQ(std::get<message::FaceImpact>(messages[4].event).impact->vertical, Distance::Millimeters(10.5));
}

// A save while the session runs: the new calibration counts from the next shot; the club, the
// spin mode and the zero-spin rule stay those the actor started with, so the device is neither
// given the saved club nor armed again, and GSPro's club leads.
TEST_F(SquareSession, ASaveTakesTheCalibrationAndKeepsTheClubSpinModeAndZeroSpinRule) {
    Capture log;
    Omni omni(world_);
    start();
    until_ready();
    // Taken after arming, so the check at the end sees just what the device was sent because of
    // the save and the club change.
    const auto before = omni.commands();
    // This actor is never started. It only carries the newly resolved settings, and adopt() takes
    // from it what the running actor can change without a restart. Each setting differs from the
    // running one, so a value taken by mistake would show.
    SquareActor saved(SquareSettings{.calibration = actors::square::build_impact_calibration(
                                         config::CalibrationMap{{"DR", 10.0}}),
                                     .club = game_state::Club::Putter,
                                     .advanced_spin = false,
                                     .discard_non_putting_zero_spin = false},
                      actors::square::ble_connector(backend_, fast_link()), fast_actor());
    ASSERT_TRUE(actor_->adopt(saved));
    // The session takes the save no later than the pass that reads this, and selects the club after.
    send(message::ClubInfo{{game_state::Club::Driver}});
    ASSERT_TRUE(eventually([&] { return has_line(log, Level::Info, "club -> Dr"); }));

    omni.shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300),
               quindle::testing::club_frame({.path = 2.0, .impact_v = -4.5}));
    auto messages = shot_messages();
    ASSERT_EQ(messages.size(), 6u);
    // The saved 10 mm less 4.5 gives 5.5. The default driver distance would have given 10.5, so
    // the value shows which table was in use.
    EXPECT_EQ(std::get<message::FaceImpact>(messages[4].event).impact->vertical, Distance::Millimeters(5.5));
    // The zero-spin rule is still on (and the putter was never selected).
    omni.shoot(quindle::testing::ball_frame(30.0, 5.0, 0.0, 0, 0, 0), quindle::testing::club_frame({.path = 1.0}));
    messages = shot_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::holds_alternative<message::Alert>(messages.back().event));
    const auto after = omni.commands();
    std::vector<quindle::testing::Bytes> selections;
    // Starts past the commands seen before the save. Other writes, such as heartbeats and club
    // requests, may fall in this range, so selections are picked out by 0x82 and the absence of
    // 0x81 shows that the device wasn't armed again.
    for (std::size_t i = before.size(); i < after.size(); ++i) {
        if (after[i][1] == 0x82) selections.push_back(after[i]);
        EXPECT_NE(after[i][1], 0x81) << "the device was armed again";
    }
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0][3], 0x01);  // GSPro's driver
}

// The calibration saved while the Connect is slow to come: the connect is for the address only,
// so it goes on (one Connect, none cancelled), and the session takes the saved calibration from
// its start.
TEST_F(SquareSession, ACalibrationSavedDuringTheConnectLeavesItAloneAndCountsFromTheStart) {
    Capture log;
    Omni omni(world_);
    // Holds the Connect for half a second. Waiting below until the call has been counted places
    // the save inside that time, neither before the attempt nor after the session has begun.
    world_->inject({.op = ble::fake::Op::Connect, .delay = 500ms});
    start(SquareSettings{.address = omni.spec().id});
    ASSERT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::Connect) == 1; }));
    // The same address as the running actor's. That is what lets the pending Connect stand, as the
    // calibration plays no part in reaching the device.
    SquareActor saved(SquareSettings{.address = omni.spec().id,
                                     .calibration = actors::square::build_impact_calibration(
                                         config::CalibrationMap{{"DR", 10.0}})},
                      actors::square::ble_connector(backend_, fast_link()), fast_actor());
    ASSERT_TRUE(actor_->adopt(saved));
    until_ready();
    EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 1);
    EXPECT_EQ(world_->cancelled_connects(), 0);

    send(message::ClubInfo{{game_state::Club::Driver}});
    ASSERT_TRUE(eventually([&] { return has_line(log, Level::Info, "club -> Dr"); }));
    omni.shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300),
               quindle::testing::club_frame({.path = 2.0, .impact_v = -4.5}));
    const auto messages = shot_messages();
    ASSERT_EQ(messages.size(), 6u);
    // 10 - 4.5 again. The session began after the save, so this shows that it started with the
    // saved table and not with the one the actor was built from.
    EXPECT_EQ(std::get<message::FaceImpact>(messages[4].event).impact->vertical, Distance::Millimeters(5.5));
    EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 1);
}

TEST_F(SquareSession, FailedClubSelectionKeepsTheDevicesClub) {
    Capture log;
    Omni omni(world_);
    start();
    until_ready();
    // Makes the club write fail before it reaches the device. The actor must then go on treating
    // the 7-iron as selected, because the zero-spin rule depends on the club the device really
    // has.
    world_->inject({.op = ble::fake::Op::Write, .error = ble::Error{ble::Code::Other, "busy"}});
    send(message::ClubInfo{{game_state::Club::Putter}});
    ASSERT_TRUE(eventually([&] { return has_line(log, Level::Warn, "club select failed: write: failed: busy"); }));

    // The device still has the 7-iron: a zero-spin shot is discarded.
    omni.shoot(quindle::testing::ball_frame(30.0, 5.0, 0.0, 0, 0, 0), quindle::testing::club_frame({.path = 1.0}));
    auto messages = shot_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::holds_alternative<message::Alert>(messages.back().event));

    // The same club_info again is tried again (the refused write never reached the device),
    // and now the putt goes through.
    const auto putter_selections = [&] {
        const auto c = omni.commands();
        return std::count_if(c.begin(), c.end(), [](const auto& b) { return b[1] == 0x82 && b[3] == 1 && b[4] == 3; });
    };
    EXPECT_EQ(putter_selections(), 0);
    // Repeating a club normally writes nothing, as the club test above shows. It does here because
    // the refused putter wasn't recorded as the current club.
    send(message::ClubInfo{{game_state::Club::Putter}});
    ASSERT_TRUE(eventually([&] { return putter_selections() == 1; }));
    omni.shoot(quindle::testing::ball_frame(2.0, 1.0, 0.0, 0, 0, 0), quindle::testing::club_frame({.path = 1.0}));
    messages = shot_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::holds_alternative<message::ShotFinished>(messages.back().event));
}

// Dashboards or a simulator flip the club as fast as they can while each write to the
// device takes a while: the changes that come during a write merge into the latest, so the
// device gets one selection at a time, no more than fit in the flood's time, and ends with the
// last club asked for.
TEST_F(SquareSession, ClubFloodSelectsOneClubAtATimeAndEndsWithTheLast) {
    Capture log;
    Omni omni(world_);
    start();
    until_ready();
    const auto before = omni.commands().size();
    // Everything written since arming, heartbeats included. club_of() narrows it to club
    // selections and gives their byte 4: 0 for the driver, 2 for the 7-iron, 3 for the putter.
    const auto selections = [&] {
        const auto c = omni.commands();
        return std::vector<quindle::testing::Bytes>(c.begin() + static_cast<std::ptrdiff_t>(before), c.end());
    };
    const auto club_of = [](const quindle::testing::Bytes& b) -> std::optional<std::uint8_t> {
        if (b.size() < 5 || b[1] != 0x82) return std::nullopt;
        return b[4];
    };
    constexpr auto kWrite = 20ms;  // a write with response waits a connection event or two
    // The -1 keeps the delay on for the rest of the test. It goes in after arming, so start-up
    // isn't slowed, and it makes a write slow enough for many of the changes below to arrive
    // during it.
    world_->inject({.op = ble::fake::Op::Write, .delay = kWrite, .times = -1});

    constexpr int kFlood = 10'000;
    const auto started = std::chrono::steady_clock::now();
    // Neighbouring changes differ, so none can be dropped as the current club when taken one by
    // one. The putter is sent once, at index 9999, which makes it unmistakable as the final
    // selection.
    for (int i = 0; i < kFlood; ++i) {
        const auto club = i + 1 == kFlood ? game_state::Club::Putter
                          : i % 2 == 0    ? game_state::Club::Driver
                                          : game_state::Club::Iron7;
        send(message::ClubInfo{{club}});
    }
    const auto flood_time = std::chrono::steady_clock::now() - started;
    // Searches from the back for the latest selection, since a heartbeat may have been written
    // after it. The earlier driver and 7-iron writes don't end the wait.
    ASSERT_TRUE(eventually([&] {
        const auto c = selections();
        const auto last = std::find_if(c.rbegin(), c.rend(), [&](const auto& b) { return club_of(b).has_value(); });
        return last != c.rend() && club_of(*last) == 3;  // the putter
    }));

    const auto c = selections();
    const auto written = static_cast<std::size_t>(std::count_if(c.begin(), c.end(), [&](const auto& b) { return club_of(b).has_value(); }));
    // The writes during the flood, one after another, then the latest club once.
    EXPECT_LE(written, static_cast<std::size_t>(flood_time / kWrite) + 2);
    // A "club -> " line stands for a selection that was written. Changes merged away leave no
    // line, so the log can't be flooded either.
    std::size_t lines = 0;
    for (const auto& r : log.records()) lines += r.target == kTarget && r.message.starts_with("club -> ");
    EXPECT_EQ(lines, written);
}

TEST_F(SquareSession, ZeroSpinShotIsDiscardedAndCounted) {
    Capture log;
    Omni omni(world_);
    start();
    until_ready();
    // The 30 m/s are 67.1 mph, which the log gives with one decimal and the alert rounds to 67. A
    // club other than the putter must be selected for the rule to apply; here it is the 7-iron the
    // session starts with.
    omni.shoot(quindle::testing::ball_frame(30.0, 5.0, 0.0, 0, 0, 0), quindle::testing::club_frame({.path = 1.0}));
    const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
    ASSERT_TRUE(alert);
    EXPECT_EQ(std::get<message::Alert>(alert->event).message,
              "Square Golf: discarded a 67 mph shot that read zero spin \u2014 the ball was likely too far forward in "
              "the hitting zone. Re-hit it.");
    const auto counted = probe_.next([](const WrenfoldMessage& m) { return is<message::DeviceTelemetry>(m); });
    ASSERT_TRUE(counted);
    EXPECT_EQ(telemetry_of(*counted)->at("zero_spin_discards"), "1");
    EXPECT_TRUE(has_line(log, Level::Warn, "discarded shot: 67.1mph with zero spin (misread)"));

    // A non-zero total spin is a real reading.
    omni.shoot(quindle::testing::ball_frame(30.0, 5.0, 0.0, 1200, 0, 0), quindle::testing::club_frame({.path = 1.0}));
    const auto trigger = probe_.next_event<message::ShotTrigger>(kId);
    ASSERT_TRUE(trigger);
    EXPECT_EQ(trigger->key.shot_number, 1u);  // the discarded shot used no number
}

TEST_F(SquareSession, SilenceEndsTheSessionAndANewOneStartsAtShotOne) {
    Capture log;
    Omni omni(world_);
    SquareTimings timings = fast_actor();
    // Leaves room for several unanswered heartbeats before the 700 ms run out, so one late ack
    // doesn't end the session during the first part of the test.
    timings.client.heartbeat_interval = 100ms;
    timings.client.silence_timeout = 700ms;
    start({}, timings);
    until_ready();
    // Gives this session a shot count, so that number 1 after the reconnect means the count began
    // again. The ball without a club report is on its own; the second comes with an empty one.
    omni.shoot(quindle::testing::ball_frame(50.0, 10.0, 0.0, 2000, 2000, 0), std::nullopt);
    omni.shoot(quindle::testing::ball_frame(50.0, 10.0, 1.0, 2000, 2000, 0), quindle::testing::club_frame({}));
    ASSERT_TRUE(probe_.next_event<message::ShotFinished>(kId));

    omni.set_silent(true);
    const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
    ASSERT_TRUE(alert);
    EXPECT_EQ(std::get<message::Alert>(alert->event).message, "Square Golf error: device closed the connection");
    const auto reconnecting =
        probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Reconnecting); });
    ASSERT_TRUE(reconnecting);
    // The keys are sent with empty values, not left out, so a reader that keeps the last value per
    // key overwrites the old device.
    EXPECT_EQ(std::get<message::ActorStatus>(reconnecting->event).telemetry,
              (message::Telemetry{{"device_info", ""}, {"ble_address", ""}}));
    const auto not_ready = probe_.next([](const WrenfoldMessage& m) { return is<message::DeviceTelemetry>(m); });
    ASSERT_TRUE(not_ready);
    // The readiness report still carries the device's name, so it reaches whoever tracks that
    // device. Only the next message drops the name, and next_from() below insists that it follows
    // directly.
    EXPECT_EQ(not_ready->device, kName);
    ASSERT_NE(telemetry_of(*not_ready), nullptr);
    EXPECT_EQ(*telemetry_of(*not_ready), (message::Telemetry{{"ready", "false"}}));
    // The lost device is shown no more: what named it or read it out is cleared.
    const auto cleared = probe_.next_from(kId);
    ASSERT_TRUE(cleared && is<message::DeviceTelemetry>(*cleared));
    EXPECT_EQ(cleared->device, "");
    EXPECT_EQ(std::get<message::DeviceTelemetry>(cleared->event),
              (message::DeviceTelemetry{"", "", "", message::Telemetry{{"ready", "false"}, {"device_state", ""}, {"battery_pct", ""}}}));
    EXPECT_TRUE(has_line(log, Level::Info, "device closed the link"));
    EXPECT_TRUE(has_line(log, Level::Warn, "session error: device closed the connection"));
    // Polled, because the line is written after the bus messages this test has just read and may
    // not be there yet.
    EXPECT_TRUE(eventually([&] { return has_line(log, Level::Info, "reconnecting in 0s"); }));  // logged after

    omni.set_silent(false);
    ASSERT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Connected); }));
    until_ready();
    omni.shoot(quindle::testing::ball_frame(50.0, 10.0, 2.0, 2000, 2000, 0), quindle::testing::club_frame({}));
    const auto trigger = probe_.next_event<message::ShotTrigger>(kId);
    ASSERT_TRUE(trigger);
    EXPECT_EQ(trigger->key.shot_number, 1u);
}

TEST_F(SquareSession, ShutdownDisarmsAndReleasesTheDevice) {
    Omni omni(world_);
    start(SquareSettings{.advanced_spin = false});
    until_ready();
    stop();
    const auto commands = omni.commands();
    // Four start-up commands and the disarm. Heartbeats may have been written in between, so the
    // disarm is looked up as the last command and not by a fixed index.
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(commands[3][4], 0x10);  // armed without advanced spin
    const auto& last = commands.back();
    // Arming and disarming share command 0x81 and differ in byte 3, 1 or 0. The disarm has 0x11 in
    // byte 4 even though this session was armed with 0x10.
    EXPECT_EQ(last[1], 0x81);
    EXPECT_EQ(last[3], 0x00);
    EXPECT_EQ(last[4], 0x11);
    EXPECT_TRUE(eventually([&] { return !world_->connected(omni.spec().id); }));
}

// Frames the stack has sent that have not reached the link yet: they reach it when its owner
// makes a round trip to the stack (as D-Bus delivers a reply after every signal sent before it).
struct OnTheirWay {
    // Guards the queues and the counter: the test's thread puts frames in and reads the count,
    // while the actor's thread moves and takes frames. The test and the link share the struct, so
    // it can still be inspected after the actor has dropped the link.
    std::mutex mutex;
    // A frame waits in in_transit, where a read can't see it, until catch_up() moves it to
    // arrived. That makes a missing catch_up() visible as a lost shot.
    std::deque<quindle::testing::Bytes> in_transit, arrived;
    int catch_ups = 0;
};

// Wraps the real link and passes each call on. Two calls do more: read() hands out arrived frames
// first, and catch_up() makes those in transit arrive.
class InTransitLink final : public quindle::client::Transport {
public:
    InTransitLink(std::unique_ptr<quindle::client::Transport> link, std::shared_ptr<OnTheirWay> way)
        : link_(std::move(link)), way_(std::move(way)) {}
    tl::expected<std::size_t, orvane::io::IoError> read(std::span<std::uint8_t> buffer) override {
        {
            // The lock ends with this block, before the real link is read, so a read that waits
            // doesn't keep the test from queuing a frame. One frame is returned per call, cut to
            // the buffer's size if it is longer.
            std::lock_guard lock(way_->mutex);
            if (!way_->arrived.empty()) {
                const auto frame = std::move(way_->arrived.front());
                way_->arrived.pop_front();
                const std::size_t n = std::min(frame.size(), buffer.size());
                std::copy_n(frame.begin(), n, buffer.begin());
                return n;
            }
        }
        return link_->read(buffer);
    }
    tl::expected<void, orvane::io::IoError> write(std::span<const std::uint8_t> bytes) override { return link_->write(bytes); }
    int wake_fd() const override { return link_->wake_fd(); }
    tl::expected<std::vector<std::uint8_t>, orvane::io::IoError> read_characteristic(const quindle::Uuid& uuid) override {
        return link_->read_characteristic(uuid);
    }
    void release(const quindle::client::ReleaseWait& wait) override { link_->release(wait); }
    void catch_up() override {
        {
            std::lock_guard lock(way_->mutex);
            ++way_->catch_ups;
            // Keeps the order of sending. The real link's own catch_up() follows outside the lock.
            while (!way_->in_transit.empty()) {
                way_->arrived.push_back(std::move(way_->in_transit.front()));
                way_->in_transit.pop_front();
            }
        }
        link_->catch_up();
    }

private:
    std::unique_ptr<quindle::client::Transport> link_;
    std::shared_ptr<OnTheirWay> way_;
};

// Stopped while a ball report is on its way from the stack: the session's last read first
// catches up with the stack, so the shot is taken (alone: no club report can be asked for now)
// and goes out with the turn at hand, not lost without a word.
TEST_F(SquareSession, AStopReadsWhatTheStackSentBeforeIt) {
    Omni omni(world_);
    auto way = std::make_shared<OnTheirWay>();
    auto real = actors::square::ble_connector(backend_, fast_link());
    // Builds the link with the real connector and swaps in the wrapper. A failed connect is
    // returned as it is, since there is no transport to wrap.
    start_with({}, [real, way](const std::optional<std::string>& pin, const quindle::transport::WaitUntil& wait,
                               const ble::Claimant& claimant) -> tl::expected<actors::square::DeviceLink, quindle::error::Error> {
        auto link = real(pin, wait, claimant);
        if (!link) return link;
        link->transport = std::make_unique<InTransitLink>(std::move(link->transport), way);
        return link;
    });
    until_ready();
    {
        // Queued once the actor is ready, without waking it: nothing announces the frame, and a
        // plain read passes over it. Only the catch-up at the stop can bring it in.
        std::lock_guard lock(way->mutex);
        way->in_transit.push_back(quindle::testing::ball_frame(50.0, 10.0, 2.0, 2000, 2000, 0));
    }
    // Sets the flag directly, because stop() would read past the trigger while it waits for
    // Disconnected. The predicate below notes the trigger on the way to that status, which also
    // proves that the shot was published before the actor signed off.
    flag_->set();
    std::optional<message::ShotTrigger> trigger;
    ASSERT_TRUE(probe_.next([&](const WrenfoldMessage& m) {
        if (m.actor != kId) return false;
        if (const auto* t = std::get_if<message::ShotTrigger>(&m.event)) trigger = *t;
        return is_status(m, event::ActorStatus::Disconnected);
    }));
    EXPECT_TRUE(actor_->join_until(std::chrono::steady_clock::now() + wrenfold::testing::kPatience));
    actor_.reset();
    ASSERT_TRUE(trigger) << "the shot on its way was not read";
    EXPECT_EQ(trigger->key.shot_number, 1u);
    std::lock_guard lock(way->mutex);
    // One round trip for the whole session, made at the stop. Ordinary reads don't pay for it.
    EXPECT_EQ(way->catch_ups, 1);
}

TEST_F(SquareSession, PlaceholderAddressMeansDiscovery) {
    Capture log;
    Omni omni(world_);
    // The blanks around the address show that it is trimmed before the comparison. The warning
    // quotes it as configured, with the tab escaped. The Omni has a different address, so the
    // Connected status can only come from discovery.
    start(SquareSettings{.address = " 00:00:00:00:00:00\t"});
    ASSERT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Connected); }));
    EXPECT_TRUE(has_line(log, Level::Warn,
                         "ignoring configured address  00:00:00:00:00:00\\t: it is the placeholder macOS reports for a "
                         "hidden BLE address, not a device address; auto-discovering instead"));
}

TEST_F(SquareSession, ShutdownEndsASearchPromptly) {
    // No Omni is in this world, so the search would run its full 20 s. A stop that had to wait for
    // it would miss the one-second limit by far.
    quindle::transport::LinkTimings link = fast_link();
    link.search = 20s;
    Capture log;
    start({}, fast_actor(), link);
    ASSERT_TRUE(eventually([&] { return has_line(log, Level::Info, "searching for Square Golf device..."); }));
    // Lets the actor get past the log line and into the search itself before it is interrupted.
    std::this_thread::sleep_for(50ms);
    const auto started = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // A search cut short by a stop isn't a failed one, so it must not be reported as a missing
    // device.
    EXPECT_FALSE(log.contains(Level::Warn, kTarget, "session error: no Square Golf device found"));
}

TEST_F(SquareSession, FailedConnectRetriesWithGrowingWaits) {
    Capture log;
    quindle::transport::LinkTimings link = fast_link();
    link.search = 30ms;
    start({}, fast_actor(), link);
    // Two rounds, to show that the actor tries again after a failure. A session that never
    // connected goes back to Starting and logs "retrying"; one that was lost goes to Reconnecting
    // and logs "reconnecting", as in the silence test.
    for (int i = 0; i < 2; ++i) {
        const auto alert = probe_.next([](const WrenfoldMessage& m) { return is<message::Alert>(m); });
        ASSERT_TRUE(alert);
        EXPECT_EQ(std::get<message::Alert>(alert->event).message, "Square Golf error: no Square Golf device found");
        // Never connected: back to starting, and no readiness without a device name.
        EXPECT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Starting); }));
    }
    EXPECT_TRUE(has_line(log, Level::Info, "retrying in 0s"));
    EXPECT_TRUE(has_line(log, Level::Warn, "session error: no Square Golf device found"));
}

TEST_F(SquareSession, DeviceTextsAreCleanedForTheBusAndTheLog) {
    Capture log;
    Omni omni(world_, OmniSpec{.name = "SquareGolf \x1b[31m\xFF", .model = "Om\nni"});
    start();
    const auto connected =
        probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Connected); });
    ASSERT_TRUE(connected);
    // The bus gets valid UTF-8: the stray byte FF becomes the replacement character, EF BF BD,
    // while the escape character and the line break stay. The log goes further and writes those
    // two as visible escapes, so a device's name can't break a line or colour a terminal.
    EXPECT_EQ(std::get<message::ActorStatus>(connected->event).telemetry.at("device_info"),
              "Square Golf Om\nni SquareGolf \x1b[31m\xEF\xBF\xBD (AA:BB:CC:DD:EE:01)");
    EXPECT_TRUE(has_line(log, Level::Info, "connected to SquareGolf \\u{1b}[31m\xEF\xBF\xBD at AA:BB:CC:DD:EE:01"));
    EXPECT_TRUE(has_line(log, Level::Info, "model Om\\nni, firmware lm 5.6.7 (mmi 3.4), hw HW-2, id SQ-0042"));
}

// --- reconfigure and the calibration table

// The actor is restarted when its resolved settings differ: the address or the calibration.
TEST(SquareConfig, RestartFollowsTheAddressAndTheCalibration) {
    // Keeps whatever resolving says out of the test's output. This test doesn't use the fixture,
    // so it sets the filter back itself at the end.
    log::set_filter("wrenfold=off");
    const auto settings = [](config::SquareSection section) {
        config::WrenfoldConfig c;
        c.square.emplace("0", std::move(section));
        const auto resolved = actors::resolve_actors(c, std::nullopt);
        // Nothing when no actor results from the section. The assertion on `running` comes first
        // for that reason: two empty results would compare equal and prove nothing.
        return resolved.empty() ? std::nullopt : std::optional(resolved[0].settings);
    };
    const auto running = settings({.name = "Sq", .address = "AA:BB:CC:DD:EE:01"});
    ASSERT_TRUE(running);
    // These take effect at the next start only.
    EXPECT_EQ(settings({.name = "Sq", .address = "AA:BB:CC:DD:EE:01", .club = "DR", .advanced_spin = false,
                        .discard_non_putting_zero_spin = false}),
              running);
    // The address is compared as written, so another letter case or a leading blank counts as a
    // change even where it means the same device.
    EXPECT_NE(settings({.name = "Sq", .address = "aa:bb:cc:dd:ee:01"}), running);
    EXPECT_NE(settings({.name = "Sq", .address = " AA:BB:CC:DD:EE:01"}), running);
    // The default value again.
    EXPECT_EQ(settings({.name = "Sq", .address = "AA:BB:CC:DD:EE:01",
                        .dot_bottom_to_face_centre_mm = config::CalibrationMap{{"7i", 19.0}}}),
              running);
    EXPECT_NE(settings({.name = "Sq", .address = "AA:BB:CC:DD:EE:01",
                        .dot_bottom_to_face_centre_mm = config::CalibrationMap{{"7i", 18.0}}}),
              running);
    log::set_filter("wrenfold=info");
}

// Two sections and one Omni, both searching through the program's one central: the device is
// the first link's alone. The other section searches on (Starting, never connected) without
// touching the device, whose link is never torn down, and takes the second Omni that appears.
TEST_F(SquareSession, TwoSectionsNeverShareAnOmni) {
    // One manager for both actors, as a claim on a device is seen by links that share a central.
    // The fixture's own backend would give each actor a separate one.
    const auto manager = ble::fake::make_manager(world_);
    backend_ = [manager]() -> ble::Result<std::shared_ptr<ble::Manager>> { return manager; };
    Omni first(world_);
    auto link = fast_link();
    link.search = 200ms;
    const auto flag = bus::make_shutdown_flag();
    std::map<std::string, std::unique_ptr<SquareActor>> actors;
    // Both threads are told to end before they are joined, whatever the outcome.
    const std::shared_ptr<void> stop_both(nullptr, [flag](void*) { flag->set(); });
    for (const std::string id : {"square.0", "square.1"}) {
        bus::BusSender sender(id, bus_, flag);
        auto receiver = sender.subscribe();
        actors[id] = std::make_unique<SquareActor>(SquareSettings{}, actors::square::ble_connector(backend_, link), fast_actor());
        actors[id]->start(nullptr, std::move(sender), std::move(receiver));
    }
    // Whichever section armed first holds the device; the other must never connect to it.
    wrenfold::testing::ClaimWatch watch(probe_, "square.0", "square.1");
    ASSERT_TRUE(watch.wait_for_holder(kName));
    const std::string holder = watch.holder;
    const std::string other = watch.other;
    const std::string in_use = "Square SquareGolf 12AB is used by " + holder + "; searching for another";
    // Two alerts, to show that the section without a device keeps searching and says so after each
    // 200 ms round, instead of giving up or taking the Omni.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(watch.next_alert_of_other(), in_use);
    first.shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300), quindle::testing::club_frame({.path = 1.0}));
    const auto shot = watch.next([&](const WrenfoldMessage& m) { return wrenfold::testing::event_is<message::ShotFinished>(m, holder); });
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->device, kName);
    EXPECT_EQ(watch.other_statuses, (std::set<event::ActorStatus>{event::ActorStatus::Starting}));
    // One Connect and no Disconnect in the whole world: the searching section neither tried the
    // held device nor disturbed its link. The single hello confirms it from the Omni's side.
    EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 1);
    EXPECT_EQ(world_->calls(ble::fake::Op::Disconnect), 0);
    const auto hellos = first.opcodes();
    EXPECT_EQ(std::count(hellos.begin(), hellos.end(), 0x86), 1);  // one session only

    // A second Omni appears: the searching section takes it.
    Omni second(world_, OmniSpec{.id = "AA:BB:CC:DD:EE:02", .name = "SquareGolf 34CD"});
    const auto taken = probe_.next([&](const WrenfoldMessage& m) { return wrenfold::testing::ready_on(m, "SquareGolf 34CD"); });
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->actor, other);
    second.shoot(quindle::testing::ball_frame(50.0, 12.5, -1.5, 3000, 2900, 300), quindle::testing::club_frame({.path = 1.0}));
    ASSERT_TRUE(probe_.next_event<message::ShotFinished>(other));
    EXPECT_EQ(world_->calls(ble::fake::Op::Disconnect), 0);
    EXPECT_TRUE(world_->connected(first.spec().id));

    // The one flag stops both sections. Joining them before the world is examined makes sure that
    // the links have been released by then.
    flag->set();
    for (auto& [id, actor] : actors) EXPECT_TRUE(actor->join_until(std::chrono::steady_clock::now() + wrenfold::testing::kPatience));
    // Each link let its own device go.
    EXPECT_FALSE(world_->connected(first.spec().id));
    EXPECT_FALSE(world_->connected(second.spec().id));
}

// The Omni moves to the other section while its holder restarts. Nothing the former holder
// publishes from then on names the device, and its search, which finds only the Omni the other
// section holds, says so.
TEST_F(SquareSession, AnOmniThatMovesIsNoLongerShownByItsFormerHolder) {
    Capture log;
    const auto manager = ble::fake::make_manager(world_);
    backend_ = [manager]() -> ble::Result<std::shared_ptr<ble::Manager>> { return manager; };
    Omni omni(world_);
    auto link = fast_link();
    link.search = 200ms;
    // A flag per section, unlike the test above, because here one section has to stop while the
    // other runs on.
    std::map<std::string, bus::SharedShutdownFlag> flags;
    std::map<std::string, std::unique_ptr<SquareActor>> actors;
    const auto start_section = [&](const std::string& id) {
        // A second start under the same id needs a fresh flag, as the old one stays set and would
        // end the new actor at once. Assigning the new actor destroys the former one, which the
        // test has joined by then.
        flags[id] = bus::make_shutdown_flag();
        bus::BusSender sender(id, bus_, flags[id]);
        auto receiver = sender.subscribe();
        actors[id] = std::make_unique<SquareActor>(SquareSettings{}, actors::square::ble_connector(backend_, link), fast_actor());
        actors[id]->start(nullptr, std::move(sender), std::move(receiver));
    };
    // Every thread is told to end before it is joined, whatever the outcome.
    const std::shared_ptr<void> stop_all(nullptr, [&flags](void*) {
        for (auto& [id, flag] : flags) flag->set();
    });
    start_section("square.0");
    start_section("square.1");
    wrenfold::testing::ClaimWatch watch(probe_, "square.0", "square.1");
    ASSERT_TRUE(watch.wait_for_holder(kName));
    const std::string former = watch.holder;
    const std::string taker = watch.other;
    EXPECT_EQ(watch.next_alert_of_other(), "Square SquareGolf 12AB is used by " + former + "; searching for another");

    // The holder stops: the other section takes the device, and the former holder's last
    // words no longer name it.
    flags[former]->set();
    EXPECT_TRUE(actors[former]->join_until(std::chrono::steady_clock::now() + wrenfold::testing::kPatience));
    std::vector<WrenfoldMessage> said;
    // Collects what the former holder says while waiting for the taker to be ready on the Omni.
    // The last of it must be Disconnected: a later message could put the device back on show under
    // the wrong section.
    const auto taken = probe_.next([&](const WrenfoldMessage& m) {
        if (m.actor == former) said.push_back(m);
        return m.actor == taker && wrenfold::testing::ready_on(m, kName);
    });
    ASSERT_TRUE(taken);
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(wrenfold::testing::status_is(said.back(), former, event::ActorStatus::Disconnected));

    // Started again, it shows no device, and its search says who has the Omni.
    start_section(former);
    const std::string in_use = "Square SquareGolf 12AB is used by " + taker + "; searching for another";
    // Goes on collecting into the same list, so the checks below cover the stop, the new start and
    // the search up to its first alert.
    const auto told = probe_.next([&](const WrenfoldMessage& m) {
        if (m.actor == former) said.push_back(m);
        return m.actor == former && std::holds_alternative<message::Alert>(m.event);
    });
    ASSERT_TRUE(told);
    EXPECT_EQ(std::get<message::Alert>(told->event).message, in_use);
    EXPECT_TRUE(has_line(log, Level::Warn, in_use));
    for (const auto& m : said) {  // the alerts aside, which say who has the device
        if (std::holds_alternative<message::Alert>(m.event)) continue;
        EXPECT_FALSE(wrenfold::testing::names(m, kName)) << message::to_json(m);
        EXPECT_FALSE(wrenfold::testing::names(m, omni.spec().id)) << message::to_json(m);
    }
    // The latest status, found from the back. After the restart it must still carry the two empty
    // values, so that nothing from the earlier session remains on show.
    const auto last_status = std::find_if(said.rbegin(), said.rend(), [](const WrenfoldMessage& m) {
        return std::holds_alternative<message::ActorStatus>(m.event);
    });
    ASSERT_NE(last_status, said.rend());
    EXPECT_EQ(std::get<message::ActorStatus>(last_status->event).telemetry,
              (message::Telemetry{{"device_info", ""}, {"ble_address", ""}}));
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const WrenfoldMessage& m) {
        const auto* t = std::get_if<message::DeviceTelemetry>(&m.event);
        return t && t->manufacturer == "" && t->model == "" && t->firmware == "" && m.device == "";
    }));
    // The search did find an Omni, though one in use, so the alert about its holder takes the
    // place of the "not found" error.
    EXPECT_FALSE(has_line(log, Level::Warn, "session error: no Square Golf device found"));
}

TEST(SquareCalibration, BuiltFromTheTable) {
    using quindle::club::Club;
    using quindle::impact::ImpactCalibration;
    using actors::square::build_impact_calibration;
    log::set_filter("wrenfold=info");
    Capture log;
    // Nothing given and an empty table both leave the defaults in place.
    EXPECT_EQ(build_impact_calibration({}), ImpactCalibration::defaults());
    EXPECT_EQ(build_impact_calibration(config::CalibrationMap{}), ImpactCalibration::defaults());

    // Good and bad entries together, to show that a bad one is dropped on its own and the rest
    // still count. Keys match in either letter case, as "pw" does.
    const auto c = build_impact_calibration(config::CalibrationMap{
        {"pw", 17.5}, {"PT", 3}, {"XX", 5}, {"7i", -1}, {"SW", 0}, {"60", 30}, {"LW", 25}, {"3h", NAN},
        {"5h", -INFINITY}, {"4h", -0.0}, {"9i", 1e21}, {"X\n2024-01-01 [error] forged", 1}});
    EXPECT_EQ(c.dot_bottom_to_face_centre_mm(Club::PitchingWedge), 17.5);
    // Not in the table, so it keeps its default. The same goes for the entries that were refused:
    // the 7-iron stays at 19 after -1, and the 3-hybrid at 8 after NaN.
    EXPECT_EQ(c.dot_bottom_to_face_centre_mm(Club::Iron3), 19.0);
    EXPECT_EQ(c.dot_bottom_to_face_centre_mm(Club::Putter), 3.0);
    EXPECT_EQ(c.dot_bottom_to_face_centre_mm(Club::Iron7), 19.0);
    EXPECT_EQ(c.dot_bottom_to_face_centre_mm(Club::SandWedge), 0.0);
    EXPECT_EQ(c.dot_bottom_to_face_centre_mm(Club::LobWedge), 25.0);
    EXPECT_EQ(c.dot_bottom_to_face_centre_mm(Club::Hybrid3), 8.0);
    // Negative zero isn't below zero, so it is accepted and equals 0. There is no upper limit
    // either, as 1e21 below shows; a value is refused for being negative, NaN or, as with "5h",
    // negative infinity.
    EXPECT_EQ(c.dot_bottom_to_face_centre_mm(Club::Hybrid4), 0.0);
    EXPECT_EQ(c.dot_bottom_to_face_centre_mm(Club::Iron9), 1e21);
    const auto warned = [&](std::string_view text) { return log.contains(Level::Warn, kTarget, text); };
    EXPECT_TRUE(warned("square: unknown club 'XX' in dot_bottom_to_face_centre_mm, ignoring"));
    EXPECT_TRUE(warned("square: invalid dot_bottom_to_face_centre_mm for '7i': -1, ignoring"));
    EXPECT_TRUE(warned("square: invalid dot_bottom_to_face_centre_mm for '3h': NaN, ignoring"));
    EXPECT_TRUE(warned("square: invalid dot_bottom_to_face_centre_mm for '5h': -inf, ignoring"));
    // A hand-edited file can hold any key: it stays on its own line.
    EXPECT_TRUE(warned("square: unknown club 'X\\n2024-01-01 [error] forged' in dot_bottom_to_face_centre_mm, ignoring"));
}

}  // namespace
}  // namespace square_actor_tests
