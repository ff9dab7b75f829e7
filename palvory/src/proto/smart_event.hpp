#pragma once
// What the session client needs of one protocol-buffer payload: the envelope reduced to one
// simplified result. Values keep the device's units (m/s, degrees, rpm).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "palvory/src/proto/decode_error.hpp"

namespace palvory::proto {

// Numbers as in launch_monitor::state::StateType.
enum class DeviceState : std::uint8_t { Standby = 0, InterferenceTest = 1, Waiting = 2, Recording = 3, Processing = 4, Error = 5 };
// Numbers as in launch_monitor::error::ErrorCode.
enum class ErrorCode : std::uint8_t { Unknown = 0, Overheating = 1, RadarSaturation = 2, PlatformTilted = 3 };

std::string_view to_string(DeviceState s);
std::string_view to_string(ErrorCode c);

struct BallReport {
    float launch_angle = 0;
    float launch_direction = 0;
    float ball_speed = 0;
    float spin_axis = 0;
    float total_spin = 0;
    float backspin = 0;
    float sidespin = 0;  // positive for a positive spin axis
    std::uint8_t spin_calculation = 0;  // ball_metrics::SpinCalculationType, 0 to 3
    friend bool operator==(const BallReport&, const BallReport&) = default;
};

struct ClubReport {
    float club_head_speed = 0;
    float club_angle_face = 0;
    float club_angle_path = 0;
    float attack_angle = 0;
    friend bool operator==(const ClubReport&, const ClubReport&) = default;
};

struct SwingReport {
    std::uint32_t back_swing_start_time = 0;
    std::uint32_t down_swing_start_time = 0;
    std::uint32_t impact_time = 0;
    std::uint32_t follow_through_end_time = 0;
    friend bool operator==(const SwingReport&, const SwingReport&) = default;
};

struct ShotReport {
    std::uint32_t shot_id = 0;  // the device's number for the shot
    bool normal = false;        // shot type present and NORMAL
    std::optional<BallReport> ball;
    std::optional<ClubReport> club;
    std::optional<SwingReport> swing;
    friend bool operator==(const ShotReport&, const ShotReport&) = default;
};

struct Tilt {
    float roll = 0;
    float pitch = 0;
    friend bool operator==(const Tilt&, const Tilt&) = default;
};

namespace smart_event {
struct SubscribeResult {
    bool ok = false;
    friend bool operator==(const SubscribeResult&, const SubscribeResult&) = default;
};
struct WakeUpResult {
    std::int32_t status = 0;  // as received, 0 when absent
    friend bool operator==(const WakeUpResult&, const WakeUpResult&) = default;
};
struct StateChanged {
    DeviceState state = DeviceState::Standby;
    friend bool operator==(const StateChanged&, const StateChanged&) = default;
};
struct Shot {
    ShotReport report;
    friend bool operator==(const Shot&, const Shot&) = default;
};
struct DeviceError {
    ErrorCode code = ErrorCode::Unknown;
    std::uint8_t severity = 0;  // 0 warning, 1 serious, 2 fatal
    std::optional<Tilt> tilt;
    friend bool operator==(const DeviceError&, const DeviceError&) = default;
};
struct TiltCalibration {
    std::int32_t status = 0;  // as received, 0 when absent
    std::int32_t result = 0;
    friend bool operator==(const TiltCalibration&, const TiltCalibration&) = default;
};
struct ShotConfigResult {
    bool success = false;
    friend bool operator==(const ShotConfigResult&, const ShotConfigResult&) = default;
};
struct OtherService {
    friend bool operator==(const OtherService&, const OtherService&) = default;
};
struct Ignored {
    friend bool operator==(const Ignored&, const Ignored&) = default;
};
struct DecodeFailed {
    DecodeError error;
    friend bool operator==(const DecodeFailed&, const DecodeFailed&) = default;
};
}  // namespace smart_event

using SmartEvent = std::variant<smart_event::SubscribeResult, smart_event::WakeUpResult, smart_event::StateChanged,
                                smart_event::Shot, smart_event::DeviceError, smart_event::TiltCalibration,
                                smart_event::ShotConfigResult, smart_event::OtherService, smart_event::Ignored,
                                smart_event::DecodeFailed>;

// Never fails by itself: a payload that is not a valid envelope gives DecodeFailed.
SmartEvent decode_smart(std::span<const std::uint8_t> payload);

}  // namespace palvory::proto
