// The mock launch monitor, with shortened steps.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/src/actors/mock/launch.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "app/tests/support/pattern.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using actors::mock::LaunchTimings;
using actors::mock::MockLaunchActor;
using config::ShotDetectionMode;
using log::Capture;
using log::Level;
using message::WrenfoldMessage;
using orvane::units::Distance;
using orvane::units::Velocity;
using wrenfold::testing::BusProbe;
using wrenfold::testing::eventually;
using wrenfold::testing::kind_of;

// Starts the mock monitor on a bus of its own, with its waits cut to milliseconds or stretched to
// an hour, and checks the messages a probe reads from that bus and the lines it logs. Commands go
// in through a second sender, and a shared shutdown flag ends the monitor, which answers with a
// disconnected status. The probe hands messages out in order and a read uses them up, so many
// checks depend on what an earlier read has already taken. The shot values are also tested without
// a bus, straight from compute_shot.
constexpr std::string_view kLaunch = "wrenfold::actors::mock::launch";
const std::string kMockId = "mock_monitor.0";
const std::string kDevice = "mock-mock_monitor.0";

constexpr LaunchTimings kFast{.arm_wait = 40ms, .ready_wait = 20ms, .shot_wait = 60ms, .rearm_wait = 20ms};
// Never arms within a test.
constexpr LaunchTimings kIdle{.arm_wait = 1h, .ready_wait = 1h, .shot_wait = 1h, .rearm_wait = 1h};

// False for an event of another kind, so it can be used as a filter on mixed traffic.
bool is_status(const WrenfoldMessage& m, event::ActorStatus status) {
    const auto* s = std::get_if<message::ActorStatus>(&m.event);
    return s && s->status == status;
}

// A bus with a probe, and a monitor started on it under mock_monitor.0.
class MockMonitor : public ::testing::Test {
protected:
    // The tests look for info lines, so the filter has to let that level through.
    void SetUp() override { log::set_filter("wrenfold=info"); }
    void TearDown() override {
        // A monitor still running ends with its disconnected status.
        if (flag_ && !flag_->is_set()) {
            flag_->set();
            EXPECT_TRUE(probe_.next([](const WrenfoldMessage& m) {
                return m.actor == kMockId && is_status(m, event::ActorStatus::Disconnected);
            }));
        }
    }

    // Can be called again for a restart, but the running monitor must have been stopped first:
    // emplace destroys the old actor, which is joined. Each start makes a new flag, because the
    // old one stays set and would end the new monitor too.
    void start(ShotDetectionMode mode, const LaunchTimings& timings) {
        flag_ = bus::make_shutdown_flag();
        bus::BusSender sender(kMockId, bus_, flag_);
        // Subscribed before the actor runs and before the sender is moved away, so a command sent
        // right after start() is waiting in the receiver.
        auto receiver = sender.subscribe();
        actor_.emplace(mode, timings);
        actor_->start(nullptr, std::move(sender), std::move(receiver));
    }

    // Messages from the monitor until `last` holds for one (included).
    std::vector<WrenfoldMessage> until(const std::function<bool(const WrenfoldMessage&)>& last) {
        std::vector<WrenfoldMessage> out;
        while (auto m = probe_.next_from(kMockId)) {
            out.push_back(*m);
            if (last(*m)) return out;
        }
        // The probe gave up waiting. The failure is recorded without leaving the test, since
        // ASSERT macros cannot be used in a function that returns a value; callers must check the
        // partial list before they index into it.
        ADD_FAILURE() << "the monitor stopped talking after " << out.size() << " messages";
        return out;
    }

    // Sent under the name "tester", so reads that filter on kMockId do not pick up the test's own
    // commands.
    void send(message::WrenfoldEvent e) { tester_.send(WrenfoldMessage(std::move(e))); }

    // Declared before the probe and the tester, which are both built from it; members are
    // initialised in the order of their declaration.
    bus::ChannelSender bus_ = bus::make_channel().first;
    BusProbe probe_{bus_};
    // Has a shutdown flag of its own, so stopping the monitor leaves the tester able to send to
    // the next one.
    bus::BusSender tester_{"tester", bus_, bus::make_shutdown_flag()};
    std::optional<MockLaunchActor> actor_;  // joined first, once stopped
    // Shared with the running monitor's sender, and replaced on each start.
    bus::SharedShutdownFlag flag_;
};

// Throws if the message is not an actor status, so check its kind first.
const message::Telemetry& status_telemetry(const WrenfoldMessage& m) {
    return std::get<message::ActorStatus>(m.event).telemetry;
}

// The complete telemetry of a running monitor's status. Tests compare the whole map, so a missing
// key or an extra one fails as well as a wrong value.
message::Telemetry status_of(std::uint32_t count, std::string mode, std::string radar) {
    return {{"device_info", "Mock Launch Monitor (simulated)"},
            {"shot_count", std::to_string(count)},
            {"tracking_mode", std::move(mode)},
            {"radar_mode", std::move(radar)}};
}

TEST_F(MockMonitor, FirstShotInOrderWithItsValues) {
    Capture log;
    start(ShotDetectionMode::Full, kFast);
    const auto messages =
        until([](const WrenfoldMessage& m) { return std::holds_alternative<message::ShotFinished>(m.event); });
    // One message past the shot: the status that follows it, checked below to be idle with the
    // shot counted.
    const auto after = probe_.next_from(kMockId);
    ASSERT_TRUE(after);

    std::vector<std::string_view> kinds;
    for (const auto& m : messages) kinds.push_back(kind_of(m.event));
    // Three rounds of status and readiness, then the shot. The monitor connects (idle, not ready),
    // arms (not ready, then armed), and has its ball (ready). On firing it first withdraws
    // readiness and reports the raised count, and then sends the four shot events.
    const std::vector<std::string_view> expected = {
        "actor_status", "device_telemetry", "device_telemetry", "actor_status", "device_telemetry", "device_telemetry",
        "actor_status", "shot_trigger",     "ball_flight",      "club_path",    "shot_finished"};
    // Fatal, because the checks below index into the list and take each event by its expected
    // type.
    ASSERT_EQ(kinds, expected);

    // Statuses carry no device; device telemetry and shot events carry the device name.
    for (const auto& m : messages) {
        EXPECT_EQ(m.device.has_value(), kind_of(m.event) != "actor_status") << kind_of(m.event);
        EXPECT_FALSE(m.raw_payload);
    }
    EXPECT_EQ(status_telemetry(messages[0]), status_of(0, "full", "idle"));
    EXPECT_EQ(status_telemetry(messages[3]), status_of(0, "full", "armed"));
    EXPECT_EQ(status_telemetry(messages[6]), status_of(1, "full", "idle"));
    EXPECT_EQ(status_telemetry(*after), status_of(1, "full", "idle"));
    // The "ready" value expected at each of the first six messages; nullptr marks the two
    // statuses, at 0 and 3, which are checked above.
    const char* ready[] = {nullptr, "false", "false", nullptr, "true", "false"};
    for (std::size_t i = 0; i < 6; ++i) {
        if (!ready[i]) continue;
        const auto& t = std::get<message::DeviceTelemetry>(messages[i].event);
        EXPECT_EQ(t.telemetry, (message::Telemetry{{"ready", ready[i]}})) << i;
        EXPECT_FALSE(t.manufacturer || t.model || t.firmware);
        EXPECT_EQ(messages[i].device, kDevice);
    }

    // The trigger's key ties the shot together: the flight, the club path and the finish must
    // carry the same number and id.
    const auto key = std::get<message::ShotTrigger>(messages[7].event).key;
    EXPECT_EQ(key.shot_number, 1u);
    EXPECT_TRUE(wrenfold::testing::Pattern(wrenfold::testing::kShotId).match(key.shot_id))
        << key.shot_id;
    const auto& flight = std::get<message::BallFlight>(messages[8].event);
    const auto& path = std::get<message::ClubPath>(messages[9].event);
    EXPECT_EQ(flight.key, key);
    EXPECT_EQ(path.key, key);
    EXPECT_EQ(std::get<message::ShotFinished>(messages[10].event).key, key);
    EXPECT_EQ(flight.ball->backspin_rpm, 5693);
    EXPECT_EQ(flight.ball->sidespin_rpm, 51);
    EXPECT_NEAR(flight.ball->launch_speed->value, 54.93, 0.005);

    // The summary shows rounded and converted values: 54.93 m/s is 122.9 mph, a launch angle of
    // 17.97 degrees prints as 18.0, and a carry of 161.44 m is 176.6 yd.
    for (const char* line : {"mock: connected -- arming in 40ms", "mock: armed -- waiting for ball",
                             "mock: ball ready -- ready to fire", "mock shot #1: ball=122.9mph VLA=18.0 carry=176.6yd"})
        EXPECT_TRUE(log.contains(Level::Info, kLaunch, line)) << line;
    // Waited for, unlike the lines above, because the monitor may write it after the last message
    // read here.
    EXPECT_TRUE(eventually([&] { return log.contains(Level::Info, kLaunch, "mock: re-arming"); }));

    flag_->set();
    const auto gone =
        probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Disconnected); });
    ASSERT_TRUE(gone);
    // The farewell status carries no telemetry at all, not even the shot count.
    EXPECT_TRUE(status_telemetry(*gone).empty());
}

TEST_F(MockMonitor, ArmingWaitIsTwoSecondsByDefault) {
    Capture log;
    // Just the announcement is awaited, not the two seconds; TearDown then stops the monitor,
    // which may still be in its wait.
    start(ShotDetectionMode::Full, LaunchTimings{});
    EXPECT_TRUE(eventually([&] { return log.contains(Level::Info, kLaunch, "mock: connected -- arming in 2s"); }));
}

TEST(MockShot, FullModeShotOne) {
    const auto shot = actors::mock::launch::compute_shot(1, ShotDetectionMode::Full);
    // The swing of shot 1, about 0.6442, from which its varying values are derived. The speed, for
    // example, is 53 + 3 * 0.6442 = 54.9327 m/s.
    const double o = std::sin(0.7);
    const auto& b = shot.ball;
    // EXPECT_EQ on these doubles is exact, so the formulas must round just as compute_shot does;
    // the same sum written in another order could differ in the last bit. The EXPECT_NEAR lines
    // pin the actual numbers beside them.
    EXPECT_EQ(b.launch_speed, Velocity::Mps(o * 3 + 53));
    EXPECT_NEAR(b.launch_speed->value, 54.9327, 1e-4);
    EXPECT_EQ(b.launch_azimuth, o * 0.8);
    EXPECT_EQ(b.launch_elevation, o * 1.5 + 17);
    EXPECT_EQ(b.carry_distance, Distance::Meters(o * 10 + 155));
    EXPECT_NEAR(b.carry_distance->value, 161.442, 1e-3);
    EXPECT_EQ(b.total_distance, Distance::Meters((o * 10 + 155) * 1.1));
    // The roll is a tenth of the carry, so the total above is 1.1 times the carry: 161.44 m
    // carries on to about 177.59 m.
    EXPECT_EQ(b.roll_distance, Distance::Meters((o * 10 + 155) * 0.1));
    EXPECT_EQ(b.max_height, Distance::Meters(o * 2 + 26));
    EXPECT_EQ(b.flight_time, 5.0);
    EXPECT_EQ(b.backspin_rpm, 5693);
    EXPECT_EQ(b.sidespin_rpm, 51);

    const auto& c = shot.club;
    EXPECT_EQ(c.club_speed, Velocity::Mps(o * 2 + 36));
    EXPECT_NEAR(c.club_speed->value, 37.288, 1e-3);
    EXPECT_EQ(c.club_speed_post, Velocity::Mps((o * 2 + 36) * 0.7));
    // Path and face both follow the launch azimuth of about 0.515 degrees, at 0.4 and 0.7 of it:
    // about 0.206 and 0.361.
    EXPECT_EQ(c.path, o * 0.8 * 0.4);
    EXPECT_EQ(c.attack_angle, o * 0.8 + -4);
    EXPECT_EQ(c.face_angle, o * 0.8 * 0.7);
    EXPECT_EQ(c.dynamic_loft, o * 1 + 22);
    // Ball speed over club speed: 54.9327 / 37.288 = 1.473.
    EXPECT_NEAR(*c.smash_factor, 1.473, 1e-3);
    EXPECT_EQ(c.swing_plane_horizontal, 0.0);
    EXPECT_EQ(c.swing_plane_vertical, 45.0);
    // The mock gives no value for these two; they must stay empty rather than read as zero.
    EXPECT_FALSE(c.club_offset || c.club_height);
    EXPECT_EQ(shot.summary, "mock shot #1: ball=122.9mph VLA=18.0 carry=176.6yd");
}

TEST(MockShot, ModesStayInTheirRanges) {
    // Fifty shots vary the values enough to try the ranges at many points. The speed ranges of
    // putts and chips do not meet, so a speed tells the two modes apart.
    for (std::uint32_t n = 1; n <= 50; ++n) {
        const auto putt = actors::mock::launch::compute_shot(n, ShotDetectionMode::Putting).ball;
        EXPECT_GE(putt.launch_speed->value, 3);
        EXPECT_LE(putt.launch_speed->value, 4);
        EXPECT_GE(*putt.backspin_rpm, 160);
        EXPECT_LE(*putt.backspin_rpm, 240);
        const auto chip = actors::mock::launch::compute_shot(n, ShotDetectionMode::Chipping).ball;
        EXPECT_GE(chip.launch_speed->value, 16);
        EXPECT_LE(chip.launch_speed->value, 20);
    }
}

TEST_F(MockMonitor, ModeChangesAreLoggedAndReported) {
    Capture log;
    start(ShotDetectionMode::Full, kIdle);
    // The connected status comes before this telemetry, so reading up to here uses it up and the
    // next status is the answer to the mode change.
    ASSERT_TRUE(probe_.next_event<message::DeviceTelemetry>(kMockId));

    send(message::SetDetectionMode{ShotDetectionMode::Putting, std::nullopt});
    auto status = probe_.next_event<message::ActorStatus>(kMockId);
    ASSERT_TRUE(status);
    // The status says "armed" although the arming wait of an hour has not passed: a mode change
    // reports the radar as armed at once.
    EXPECT_EQ(status->telemetry, status_of(0, "putting", "armed"));
    // Checked without waiting, so the monitor has to log the change before it sends the status.
    EXPECT_TRUE(log.contains(Level::Info, kLaunch, "mock: mode change: Full -> Putting"));

    // The same mode, or a handedness alone, changes nothing: the next status is the chipping one.
    send(message::SetDetectionMode{ShotDetectionMode::Putting, std::nullopt});
    send(message::SetDetectionMode{std::nullopt, orvane::message::Handedness::LeftHanded});
    send(message::SetDetectionMode{ShotDetectionMode::Chipping, std::nullopt});
    status = probe_.next_event<message::ActorStatus>(kMockId);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->telemetry, status_of(0, "chipping", "armed"));
    // Five modes or hands could have been reported, were each command taken as a change; two lines
    // show that the repeat and the handedness left no trace in the log either.
    std::size_t changes = 0;
    for (const auto& r : log.records()) changes += r.message.starts_with("mock: mode change:");
    EXPECT_EQ(changes, 2u);
}

TEST_F(MockMonitor, TwoChangesInOnePassGiveOneStatus) {
    Capture log;
    // Queued before the monitor runs: its first pass takes both.
    flag_ = bus::make_shutdown_flag();
    bus::BusSender sender(kMockId, bus_, flag_);
    // The start() helper subscribes and starts in one go, which leaves no room to queue commands
    // in between. Here the subscription is taken first, so both commands already wait in the
    // receiver when the actor starts.
    auto receiver = sender.subscribe();
    send(message::SetDetectionMode{ShotDetectionMode::Putting, std::nullopt});
    send(message::SetDetectionMode{ShotDetectionMode::Chipping, std::nullopt});
    actor_.emplace(ShotDetectionMode::Full, kIdle);
    actor_->start(nullptr, std::move(sender), std::move(receiver));

    ASSERT_TRUE(probe_.next_event<message::ActorStatus>(kMockId));  // connected, idle
    const auto armed = probe_.next_event<message::ActorStatus>(kMockId);
    ASSERT_TRUE(armed);
    // The one status shows the mode after the last command, while the log still names both steps
    // on the way.
    EXPECT_EQ(armed->telemetry, status_of(0, "chipping", "armed"));
    EXPECT_TRUE(log.contains(Level::Info, kLaunch, "mock: mode change: Full -> Putting"));
    EXPECT_TRUE(log.contains(Level::Info, kLaunch, "mock: mode change: Putting -> Chipping"));
    // A second status for the first command would have to show up in this time.
    EXPECT_FALSE(probe_.next_event<message::ActorStatus>(kMockId, 100ms));
}

// A flood of mode changes from dashboards, all in the monitor's first pass: one status for
// the lot, and the mode lines cut to the limiter's burst.
TEST_F(MockMonitor, FloodOfModeChangesGivesOneStatusAndLimitedLines) {
    Capture log;
    flag_ = bus::make_shutdown_flag();
    bus::BusSender sender(kMockId, bus_, flag_);
    auto receiver = sender.subscribe();
    constexpr int kFlood = 1000;  // within the bus's capacity: the monitor sees every one
    // Taken before the first command, so the time measured covers the monitor's whole run and the
    // bound below cannot come out too small.
    const auto started = std::chrono::steady_clock::now();
    // Each command differs from the one before it, so all 1000 are real changes. The last, i =
    // 999, is odd and leaves the monitor in chipping mode.
    for (int i = 0; i < kFlood; ++i)
        send(message::SetDetectionMode{i % 2 == 0 ? ShotDetectionMode::Putting : ShotDetectionMode::Chipping,
                                       std::nullopt});
    actor_.emplace(ShotDetectionMode::Full, kIdle);
    actor_->start(nullptr, std::move(sender), std::move(receiver));

    ASSERT_TRUE(probe_.next_event<message::ActorStatus>(kMockId));  // connected, idle
    const auto armed = probe_.next_event<message::ActorStatus>(kMockId);
    ASSERT_TRUE(armed);
    EXPECT_EQ(armed->telemetry, status_of(0, "chipping", "armed"));
    EXPECT_FALSE(probe_.next_event<message::ActorStatus>(kMockId, 100ms));

    const auto elapsed = std::chrono::steady_clock::now() - started;
    const actors::LimiterSettings limits;
    std::size_t changes = 0;
    for (const auto& r : log.records()) changes += r.message.starts_with("mock: mode change:");
    EXPECT_GE(changes, 1u);
    // The burst, plus one line for each refill period that has passed. The division drops a begun
    // period, and the extra one makes up for it.
    EXPECT_LE(changes, limits.burst + 1 + static_cast<std::size_t>(elapsed / limits.refill));
}

TEST_F(MockMonitor, ShotsFollowTheModeAndARestartCountsFromOne) {
    start(ShotDetectionMode::Putting, kFast);
    auto first = probe_.next_event<message::BallFlight>(kMockId);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key.shot_number, 1u);
    // Tells a putt, at most 4 m/s, from the other modes; full shots run at about 53 m/s and chips
    // at 16 to 20.
    EXPECT_LT(first->ball->launch_speed->value, 4);
    // Has to reach the monitor before its next shot; the waits of kFast between two shots leave
    // time for it. The mode changes but the count goes on, so the next shot is number 2.
    send(message::SetDetectionMode{ShotDetectionMode::Full, std::nullopt});
    auto second = probe_.next_event<message::BallFlight>(kMockId);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key.shot_number, 2u);
    EXPECT_NE(second->key.shot_id, first->key.shot_id);
    EXPECT_GT(second->ball->launch_speed->value, 40);

    flag_->set();
    // Waits until the old monitor is done, which also uses up its remaining messages. Both runs
    // use the same id, so a late flight from the first could otherwise be taken for the new one's.
    ASSERT_TRUE(probe_.next([](const WrenfoldMessage& m) { return is_status(m, event::ActorStatus::Disconnected); }));
    start(ShotDetectionMode::Full, kFast);
    auto again = probe_.next_event<message::BallFlight>(kMockId);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key.shot_number, 1u);
}

}  // namespace
