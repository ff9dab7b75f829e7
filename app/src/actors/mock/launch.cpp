/*
 * Simulates a launch monitor on one thread. Each pass of the loop drains the bus, applies mode
 * changes, takes at most one step of a four-step cycle and sleeps until that cycle's next deadline
 * or a message. The monitor's state is local to the loop and needs no lock. Shot values depend on
 * nothing but the shot count and the mode, so a given shot number can be reproduced exactly.
 */
#include "app/src/actors/mock/launch.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "app/src/runtime/actors/line_limiter.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/shot_id.hpp"
#include "app/src/runtime/logging.hpp"

namespace wrenfold::actors::mock {

using config::ShotDetectionMode;
using orvane::units::Distance;
using orvane::units::Velocity;

ThreadBody MockLaunchActor::body(std::shared_ptr<state::SystemState>, bus::BusSender sender,
                                 bus::BusReceiver receiver) {
    // Reads the actor id while the sender still holds it; the capture below moves the sender away.
    std::string device = "mock-" + sender.actor_id();
    return [device = std::move(device), mode = mode_, timings = timings_, sender = std::move(sender),
            receiver = std::move(receiver)]() mutable {
        // Moving out of the captures needs the mutable lambda and leaves them spent, so the body
        // is good for one call.
        launch::run(std::move(device), mode, timings, std::move(sender), std::move(receiver));
    };
}

namespace launch {
namespace {

// Each base value is o * a + b, o = sin(shot count * 0.7).
struct Line {
    // The sine stays within -1 and 1, so a value never leaves b - |a| to b + |a|: a full shot's
    // ball speed, {3, 53}, runs from 50 to 56 m/s.
    double a, b;
    double at(double o) const { return o * a + b; }
};

// The table below fills these members by position, so reordering them without reordering every row
// would silently swap quantities.
struct ModeLines {
    Line ball_speed_mps, azimuth, elevation, carry_m, max_height_m, backspin, sidespin, attack_angle, dynamic_loft,
        club_speed_mps;
};

// compute_shot indexes this with the numeric value of the mode, so the rows have to stay in the
// enum's order and a new mode needs a row of its own.
constexpr std::array<ModeLines, 3> lines_by_mode{{
    // full
    {{3, 53}, {0.8, 0}, {1.5, 17}, {10, 155}, {2, 26}, {300, 5500}, {80, 0}, {0.8, -4}, {1, 22}, {2, 36}},
    // putting
    {{0.5, 3.5}, {0.3, 0}, {0.3, 2}, {1, 4.5}, {0.02, 0.1}, {40, 200}, {20, 0}, {0.5, -2}, {0.5, 4}, {0.4, 3}},
    // chipping
    {{2, 18}, {0.5, 0}, {3, 35}, {4, 27}, {1.5, 8}, {400, 5000}, {50, 0}, {1, -5}, {2, 38}, {2, 25}},
}};

// Toward zero, saturating at the type's limits; not-a-number gives 0.
std::int32_t to_rpm(double v) {
    // Has to come first: not-a-number fails both comparisons below and would reach the cast, where
    // the result is undefined.
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    // In range by now, so the cast just drops the fraction: the first full shot's backspin of
    // 5693.27 becomes 5693.
    return static_cast<std::int32_t>(v);
}

// "2s", "1.5s", "20ms".
std::string wait_text(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms < 1000) return fmt::format("{}ms", ms);
    if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    return fmt::format("{}s", static_cast<double>(ms) / 1000);
}

// The steps run in this order and then start over. Each one names the state the monitor is waiting
// in, and its wait ends with the move to the next.
enum class Step { WaitingToArm, Armed, BallReady, ShotFired };

// The monitor's thread state and what it publishes.
class Monitor {
public:
    Monitor(std::string device, ShotDetectionMode mode, const LaunchTimings& timings, bus::BusSender sender)
        : device_(std::move(device)),
          mode_(mode),
          timings_(timings),
          sender_(std::move(sender)),
          lines_(timings.limits) {}

    void connect() {
        status("idle");
        ready(false);
        log::info(log_target, "mock: connected -- arming in {}", wait_text(timings_.arm_wait));
    }

    // Applies a mode change; true when the mode changed.
    bool set_mode(ShotDetectionMode mode) {
        // Asking for the current mode again does nothing, so repeated requests cause neither a log
        // line nor a status.
        if (mode == mode_) return false;
        lines_.line(log::Level::Info, log_target, "mock: mode change: {} -> {}", config::debug_name(mode_),
                    config::debug_name(mode));
        // The step and its timer are left alone: a change in mid-cycle affects the next shot and
        // status without delaying them.
        mode_ = mode;
        return true;
    }

    void status(std::string_view radar) const { sender_.send(status_message(radar)); }

    void disconnect() const {
        sender_.send(message::WrenfoldMessage(message::ActorStatus{event::ActorStatus::Disconnected, {}}));
    }

    // When the current step's wait ends.
    std::chrono::steady_clock::time_point next_step() const { return step_start_ + wait_of(step_); }

    // Takes the step's transition once its wait has passed.
    void advance(std::chrono::steady_clock::time_point now) {
        // The loop also wakes for messages, so early calls are normal and end here. A call exactly
        // on the deadline goes through.
        if (now - step_start_ < wait_of(step_)) return;
        switch (step_) {
            case Step::WaitingToArm:
                log::info(log_target, "mock: armed -- waiting for ball");
                // Repeats the not-ready state that connect or the last shot's burst has already
                // published, just before the status turns to armed.
                ready(false);
                status("armed");
                step_ = Step::Armed;
                break;
            case Step::Armed:
                log::info(log_target, "mock: ball ready -- ready to fire");
                ready(true);
                step_ = Step::BallReady;
                break;
            case Step::BallReady:
                fire();
                step_ = Step::ShotFired;
                break;
            case Step::ShotFired:
                // Publishes nothing; the last status stays the "idle" that closed the shot's burst
                // until the monitor arms again.
                log::info(log_target, "mock: re-arming");
                step_ = Step::WaitingToArm;
                break;
        }
        // Counts from the actual time and not from the missed deadline, so a thread that wakes
        // late delays the cycle instead of rushing through several steps.
        step_start_ = now;
    }

private:
    std::chrono::milliseconds wait_of(Step step) const {
        switch (step) {
            case Step::WaitingToArm:
                return timings_.arm_wait;
            case Step::Armed:
                return timings_.ready_wait;
            case Step::BallReady:
                return timings_.shot_wait;
            case Step::ShotFired:
                return timings_.rearm_wait;
        }
        // The four steps have all returned above; this gives the function a result for any other
        // value.
        return timings_.arm_wait;
    }

    message::WrenfoldMessage ready_message(bool is_ready) const {
        message::DeviceTelemetry t;
        t.telemetry = message::Telemetry{{"ready", is_ready ? "true" : "false"}};
        return message::WrenfoldMessage(std::move(t)).with_device(device_);
    }

    void ready(bool is_ready) const { sender_.send(ready_message(is_ready)); }

    // Reads the count and mode at the moment of the call, so both statuses in a shot's burst
    // already include that shot.
    message::WrenfoldMessage status_message(std::string_view radar) const {
        return message::WrenfoldMessage(
            message::ActorStatus{event::ActorStatus::Connected, telemetry(shot_count_, mode_, radar)});
    }

    message::WrenfoldMessage shot_event(message::WrenfoldEvent event) const {
        return message::WrenfoldMessage(std::move(event)).with_device(device_);
    }

    // The shot and the status around it go out as one burst: one wake-up for every receiver.
    void fire() {
        // Raised before anything uses it, so the first shot is number 1 and the key, the values
        // and the statuses agree on the number.
        ++shot_count_;
        const orvane::types::ShotKey key{shots::new_shot_id(), shot_count_};
        auto shot = compute_shot(shot_count_, mode_);
        // Logged before the burst is built, which moves the ball and club data out of the shot.
        log::info(log_target, "{}", shot.summary);
        std::vector<message::WrenfoldMessage> burst;
        burst.reserve(7);
        // The order matters to receivers: readiness drops first, the trigger opens the shot, and
        // the finish comes after flight and club, so whoever acts on the finish has seen both. All
        // four shot events carry the same key.
        burst.push_back(ready_message(false));
        burst.push_back(status_message("idle"));
        burst.push_back(shot_event(message::ShotTrigger{key}));
        burst.push_back(shot_event(message::BallFlight{key, std::move(shot.ball)}));
        burst.push_back(shot_event(message::ClubPath{key, std::move(shot.club)}));
        burst.push_back(shot_event(message::ShotFinished{key}));
        burst.push_back(status_message("idle"));
        sender_.send_all(std::move(burst));
    }

    std::string device_;
    ShotDetectionMode mode_;
    LaunchTimings timings_;
    bus::BusSender sender_;
    LineLimiter lines_;  // mode changes come from dashboards, as fast as they send them
    std::uint32_t shot_count_ = 0;
    Step step_ = Step::WaitingToArm;
    std::chrono::steady_clock::time_point step_start_ = std::chrono::steady_clock::now();
};

}  // namespace

message::Telemetry telemetry(std::uint32_t shot_count, ShotDetectionMode mode, std::string_view radar) {
    return message::Telemetry{
        {"device_info", "Mock Launch Monitor (simulated)"},
        {"shot_count", std::to_string(shot_count)},
        {"tracking_mode", std::string(config::to_string(mode))},
        {"radar_mode", std::string(radar)},
    };
}

// Shot 1 in full mode: o = sin(0.7) = 0.644, so the ball speed is 3 * 0.644 + 53 = 54.93 m/s or
// 122.9 mph, and the carry is 10 * 0.644 + 155 = 161.44 m or 176.6 yd.
Shot compute_shot(std::uint32_t shot_count, ShotDetectionMode mode) {
    const double o = std::sin(static_cast<double>(shot_count) * 0.7);
    const auto& l = lines_by_mode[static_cast<std::size_t>(mode)];
    const double ball_speed = l.ball_speed_mps.at(o);
    const double azimuth = l.azimuth.at(o);
    const double elevation = l.elevation.at(o);
    const double carry = l.carry_m.at(o);
    const double club_speed = l.club_speed_mps.at(o);

    Shot shot;
    auto& b = shot.ball;
    b.launch_speed = Velocity::Mps(ball_speed);
    b.launch_azimuth = azimuth;
    b.launch_elevation = elevation;
    b.carry_distance = Distance::Meters(carry);
    // Total and roll are both derived from the carry so that carry plus roll equals the total.
    b.total_distance = Distance::Meters(carry * 1.1);
    b.roll_distance = Distance::Meters(carry * 0.1);
    b.max_height = Distance::Meters(l.max_height_m.at(o));
    b.flight_time = 5.0;
    b.backspin_rpm = to_rpm(l.backspin.at(o));
    b.sidespin_rpm = to_rpm(l.sidespin.at(o));

    auto& c = shot.club;
    c.club_speed = Velocity::Mps(club_speed);
    c.club_speed_post = Velocity::Mps(club_speed * 0.7);
    // Path and face follow the launch direction at 0.4 and 0.7 of it, so all three share a sign:
    // an azimuth of 0.5 gives a path of 0.2 and a face of 0.35.
    c.path = azimuth * 0.4;
    c.attack_angle = l.attack_angle.at(o);
    c.face_angle = azimuth * 0.7;
    c.dynamic_loft = l.dynamic_loft.at(o);
    // The divisor cannot reach zero with the present table; its lowest value is putting's 3 - 0.4
    // = 2.6 m/s. New rows have to keep that property.
    c.smash_factor = ball_speed / club_speed;
    c.swing_plane_horizontal = 0.0;
    c.swing_plane_vertical = 45.0;

    shot.summary = fmt::format("mock shot #{}: ball={:.1f}mph VLA={:.1f} carry={:.1f}yd", shot_count,
                               ball_speed * 2.23694, elevation, carry / 0.9144);
    return shot;
}

void run(std::string device, ShotDetectionMode mode, const LaunchTimings& timings, bus::BusSender sender,
         bus::BusReceiver receiver) {
    Monitor monitor(std::move(device), mode, timings, std::move(sender));
    monitor.connect();
    for (;;) {
        // Collects over the whole drain, so several changes waiting on the bus lead to one status,
        // which carries the last mode.
        bool mode_changed = false;
        const bool running = actors::drain_bus(receiver, [&](const message::WrenfoldMessage& m) {
            const auto* set = std::get_if<message::SetDetectionMode>(&m.event);
            if (set && set->mode && monitor.set_mode(*set->mode)) mode_changed = true;
        });
        // On shutdown the disconnect is the last message sent; a mode change from the same drain
        // is no longer announced.
        if (!running) {
            monitor.disconnect();
            return;
        }
        if (mode_changed) monitor.status("armed");
        // Runs after the drain, so a mode change received in this pass already shapes a shot that
        // is due in it.
        monitor.advance(std::chrono::steady_clock::now());
        // Sleeps until the next step is due or a message arrives.
        actors::wait_for_work(receiver, {}, monitor.next_step());
    }
}

}  // namespace launch
}  // namespace wrenfold::actors::mock
