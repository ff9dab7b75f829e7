#pragma once
// The mock launch monitor: a simulated device that arms, readies the ball and fires a shot
// about every 34 seconds, with values that follow the shot mode and vary by a fixed formula.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/actors/thread_actor.hpp"
#include "model/src/config/values.hpp"
#include "model/src/message.hpp"
#include "orvane/src/types.hpp"

namespace wrenfold::actors::mock {

// How long each step of the monitor lasts, and how many of its lines pass; tests shorten them.
struct LaunchTimings {
    std::chrono::milliseconds arm_wait{2000};    // waiting to arm -> armed
    std::chrono::milliseconds ready_wait{1000};  // armed -> ball ready
    std::chrono::milliseconds shot_wait{30000};  // ball ready -> the shot
    std::chrono::milliseconds rearm_wait{1000};  // shot fired -> waiting to arm
    LimiterSettings limits;                      // the mode lines that dashboards cause, per text
};

// Runs the monitor on the thread "device:<actor id>".
class MockLaunchActor : public ThreadActor {
public:
    bus::KindMask wakes_for() const override { return bus::kinds<message::SetDetectionMode>(); }
    explicit MockLaunchActor(config::ShotDetectionMode mode, LaunchTimings timings = {})
        : mode_(mode), timings_(timings) {}

    config::ShotDetectionMode mode() const { return mode_; }

protected:
    std::string thread_name(const std::string& actor_id) const override { return "device:" + actor_id; }
    ThreadBody body(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                    bus::BusReceiver receiver) override;

private:
    config::ShotDetectionMode mode_;
    LaunchTimings timings_;
};

namespace launch {

inline constexpr std::string_view log_target = "wrenfold::actors::mock::launch";

// The monitor's own values on its actor_status events; `radar` is "idle" or "armed".
message::Telemetry telemetry(std::uint32_t shot_count, config::ShotDetectionMode mode, std::string_view radar);

struct Shot {
    orvane::types::BallFlight ball;
    orvane::types::ClubData club;
    std::string summary;  // "mock shot #1: ball=122.9mph VLA=18.0 carry=176.6yd"
};

// The values of shot number `shot_count` in `mode`.
Shot compute_shot(std::uint32_t shot_count, config::ShotDetectionMode mode);

// The thread body; ends when the bus reports shutdown.
void run(std::string device, config::ShotDetectionMode mode, const LaunchTimings& timings, bus::BusSender sender,
         bus::BusReceiver receiver);

}  // namespace launch
}  // namespace wrenfold::actors::mock
