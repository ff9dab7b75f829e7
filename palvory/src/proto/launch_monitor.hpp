/*
 * Describes the launch monitor's messages as structs whose fields() tuples bind protobuf numbers
 * and names to members. They form two separate trees: Service holds the request and response
 * pairs, while AlertDetails holds what event_sharing::AlertNotification delivers. State is used in
 * both trees, and so is Tilt, which appears in TiltResponse and in Error. Members other than kName
 * are optional, so a reader can tell a missing value from zero and must check for presence at each
 * level. The structs hold data only and do not check ranges or combinations.
 */
#pragma once
// The launch-monitor service: requests and responses of the R10, and the alert details that
// carry its states, errors, tilt-calibration states and shot metrics. Enum-typed fields hold
// the plain number (see enums.hpp).

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "palvory/src/proto/codec.hpp"
#include "palvory/src/proto/enums.hpp"

namespace palvory::proto::launch_monitor {

using codec::field;

// Defines a message without fields. #N turns the type's name into kName, so the two cannot drift
// apart, and the empty tuple gives the codec nothing to visit. Any two instances are equal.
#define PALVORY_EMPTY_MESSAGE(N)                                    \
    struct N {                                                      \
        static constexpr std::string_view kName = #N;               \
        static constexpr auto fields() { return std::tuple<>{}; }   \
        friend bool operator==(const N&, const N&) = default;       \
    }

// To ask for the status, the optional in Service must be engaged, for example with
// status_request.emplace(). In protobuf the result is just a key and a zero length: 0A 00 for
// field 1.
PALVORY_EMPTY_MESSAGE(StatusRequest);
PALVORY_EMPTY_MESSAGE(WakeUpRequest);
PALVORY_EMPTY_MESSAGE(TiltRequest);
// The matching member in Service is shortened to start_tilt_cal_request, while kName keeps the
// full type name.
PALVORY_EMPTY_MESSAGE(StartTiltCalibrationRequest);

#undef PALVORY_EMPTY_MESSAGE

struct State {
    static constexpr std::string_view kName = "State";
    // Zero means Standby, so an empty optional must not be replaced by 0: that would turn "not
    // reported" into a real state.
    std::optional<std::int32_t> state;  // state::StateType
    static constexpr auto fields() { return std::tuple{field(1, "state", &State::state)}; }
    friend bool operator==(const State&, const State&) = default;
};

// Either angle may arrive without the other. The defaulted comparison is exact on floats, and a
// NaN makes a Tilt unequal even to itself.
struct Tilt {
    static constexpr std::string_view kName = "Tilt";
    std::optional<float> roll;
    std::optional<float> pitch;
    static constexpr auto fields() { return std::tuple{field(1, "roll", &Tilt::roll), field(2, "pitch", &Tilt::pitch)}; }
    friend bool operator==(const Tilt&, const Tilt&) = default;
};

// Two presence checks are needed before the number can be read, first for this member and then for
// State::state.
struct StatusResponse {
    static constexpr std::string_view kName = "StatusResponse";
    std::optional<State> state;
    static constexpr auto fields() { return std::tuple{field(1, "state", &StatusResponse::state)}; }
    friend bool operator==(const StatusResponse&, const StatusResponse&) = default;
};

struct WakeUpResponse {
    static constexpr std::string_view kName = "WakeUpResponse";
    // AlreadyAwake is 1 and separate from Success at 0, so a test for zero alone does not match a
    // device that was already awake.
    std::optional<std::int32_t> status;  // wake_up_response::ResponseStatus
    static constexpr auto fields() { return std::tuple{field(1, "status", &WakeUpResponse::status)}; }
    friend bool operator==(const WakeUpResponse&, const WakeUpResponse&) = default;
};

struct TiltResponse {
    static constexpr std::string_view kName = "TiltResponse";
    std::optional<Tilt> tilt;
    static constexpr auto fields() { return std::tuple{field(1, "tilt", &TiltResponse::tilt)}; }
    friend bool operator==(const TiltResponse&, const TiltResponse&) = default;
};

struct StartTiltCalibrationResponse {
    static constexpr std::string_view kName = "StartTiltCalibrationResponse";
    // The same field name and number as in ResetTiltCalibrationResponse, but another enumeration:
    // 2 is Error here and AlreadyReset there. Both are plain int32, so the compiler cannot catch a
    // lookup in the wrong table.
    std::optional<std::int32_t> status;  // start_tilt_calibration_response::CalibrationStatus
    static constexpr auto fields() { return std::tuple{field(1, "status", &StartTiltCalibrationResponse::status)}; }
    friend bool operator==(const StartTiltCalibrationResponse&, const StartTiltCalibrationResponse&) = default;
};

struct ResetTiltCalibrationRequest {
    static constexpr std::string_view kName = "ResetTiltCalibrationRequest";
    // Testing the optional itself asks only whether the field is present. A present false still
    // passes such a test, so read the contained value as well.
    std::optional<bool> should_reset;
    static constexpr auto fields() { return std::tuple{field(1, "should_reset", &ResetTiltCalibrationRequest::should_reset)}; }
    friend bool operator==(const ResetTiltCalibrationRequest&, const ResetTiltCalibrationRequest&) = default;
};

struct ResetTiltCalibrationResponse {
    static constexpr std::string_view kName = "ResetTiltCalibrationResponse";
    std::optional<std::int32_t> status;  // reset_tilt_calibration_response::Status
    static constexpr auto fields() { return std::tuple{field(1, "status", &ResetTiltCalibrationResponse::status)}; }
    friend bool operator==(const ResetTiltCalibrationResponse&, const ResetTiltCalibrationResponse&) = default;
};

// Any subset of the values can be set, and unset ones stay distinct from 0.0. With all five set
// the protobuf payload is 25 bytes, since each float takes a one-byte key and four bytes of data.
struct ShotConfigRequest {
    static constexpr std::string_view kName = "ShotConfigRequest";
    std::optional<float> temperature;
    std::optional<float> humidity;
    std::optional<float> altitude;
    std::optional<float> air_density;
    std::optional<float> tee_range;  // yards, as the program sends it
    static constexpr auto fields() {
        return std::tuple{field(1, "temperature", &ShotConfigRequest::temperature),
                          field(2, "humidity", &ShotConfigRequest::humidity),
                          field(3, "altitude", &ShotConfigRequest::altitude),
                          field(4, "air_density", &ShotConfigRequest::air_density),
                          field(5, "tee_range", &ShotConfigRequest::tee_range)};
    }
    friend bool operator==(const ShotConfigRequest&, const ShotConfigRequest&) = default;
};

struct ShotConfigResponse {
    static constexpr std::string_view kName = "ShotConfigResponse";
    // There are three outcomes: absent, false and true. Use value_or(false) if a missing answer
    // should count as failure.
    std::optional<bool> success;
    static constexpr auto fields() { return std::tuple{field(1, "success", &ShotConfigResponse::success)}; }
    friend bool operator==(const ShotConfigResponse&, const ShotConfigResponse&) = default;
};

// A measurement that is missing stays empty, so zero can be taken as a reading, for example a
// launch_direction of 0 degrees.
struct BallMetrics {
    static constexpr std::string_view kName = "BallMetrics";
    std::optional<float> launch_angle;      // degrees
    std::optional<float> launch_direction;  // degrees
    // Multiply by about 2.237 for miles per hour: 70 m/s is roughly 156.6 mph.
    std::optional<float> ball_speed;        // metres per second
    std::optional<float> spin_axis;         // degrees
    std::optional<float> total_spin;        // revolutions per minute
    // Zero is Ratio, a genuine method, so absence must not be shown as 0. Only 3 stands for
    // Measured.
    std::optional<std::int32_t> spin_calculation_type;  // ball_metrics::SpinCalculationType
    std::optional<std::int32_t> golf_ball_type;         // ball_metrics::GolfBallType
    static constexpr auto fields() {
        // The two enum numbers at 6 and 7 have the same C++ type, as do the five floats before
        // them. Exchanging two member pointers would compile and quietly swap the values.
        return std::tuple{field(1, "launch_angle", &BallMetrics::launch_angle),
                          field(2, "launch_direction", &BallMetrics::launch_direction),
                          field(3, "ball_speed", &BallMetrics::ball_speed),
                          field(4, "spin_axis", &BallMetrics::spin_axis),
                          field(5, "total_spin", &BallMetrics::total_spin),
                          field(6, "spin_calculation_type", &BallMetrics::spin_calculation_type),
                          field(7, "golf_ball_type", &BallMetrics::golf_ball_type)};
    }
    friend bool operator==(const BallMetrics&, const BallMetrics&) = default;
};

// Kept apart from BallMetrics, so a shot may have ball data and no club data, or the reverse.
struct ClubMetrics {
    static constexpr std::string_view kName = "ClubMetrics";
    std::optional<float> club_head_speed;  // metres per second
    std::optional<float> club_angle_face;  // degrees
    std::optional<float> club_angle_path;  // degrees
    std::optional<float> attack_angle;     // degrees
    static constexpr auto fields() {
        return std::tuple{field(1, "club_head_speed", &ClubMetrics::club_head_speed),
                          field(2, "club_angle_face", &ClubMetrics::club_angle_face),
                          field(3, "club_angle_path", &ClubMetrics::club_angle_path),
                          field(4, "attack_angle", &ClubMetrics::attack_angle)};
    }
    friend bool operator==(const ClubMetrics&, const ClubMetrics&) = default;
};

// The times are unsigned, so check that both are present and in order before subtracting. An
// impact at 500 minus a down swing at 600 wraps round to 4294967196 instead of giving -100.
struct SwingMetrics {
    static constexpr std::string_view kName = "SwingMetrics";
    std::optional<std::uint32_t> back_swing_start_time;
    std::optional<std::uint32_t> down_swing_start_time;
    std::optional<std::uint32_t> impact_time;
    std::optional<std::uint32_t> follow_through_end_time;
    std::optional<std::uint32_t> end_recording_time;
    static constexpr auto fields() {
        return std::tuple{field(1, "back_swing_start_time", &SwingMetrics::back_swing_start_time),
                          field(2, "down_swing_start_time", &SwingMetrics::down_swing_start_time),
                          field(3, "impact_time", &SwingMetrics::impact_time),
                          field(4, "follow_through_end_time", &SwingMetrics::follow_through_end_time),
                          field(5, "end_recording_time", &SwingMetrics::end_recording_time)};
    }
    friend bool operator==(const SwingMetrics&, const SwingMetrics&) = default;
};

// Gathers one shot's data. The three groups are independently optional, and an engaged group may
// still have empty members, so presence has to be checked at both levels.
struct Metrics {
    static constexpr std::string_view kName = "Metrics";
    std::optional<std::uint32_t> shot_id;
    // Practice is 0, so an unset shot type must be kept apart from a practice shot.
    std::optional<std::int32_t> shot_type;  // metrics::ShotType
    std::optional<BallMetrics> ball_metrics;
    std::optional<ClubMetrics> club_metrics;
    std::optional<SwingMetrics> swing_metrics;
    static constexpr auto fields() {
        return std::tuple{field(1, "shot_id", &Metrics::shot_id), field(2, "shot_type", &Metrics::shot_type),
                          field(3, "ball_metrics", &Metrics::ball_metrics),
                          field(4, "club_metrics", &Metrics::club_metrics),
                          field(5, "swing_metrics", &Metrics::swing_metrics)};
    }
    friend bool operator==(const Metrics&, const Metrics&) = default;
};

// The code and the severity are separate numbers, and neither is derived from the other here.
// Unknown and Warning are both 0, so an Error with no fields set is not the same as an unknown
// warning.
struct Error {
    static constexpr std::string_view kName = "Error";
    std::optional<std::int32_t> code;      // error::ErrorCode
    std::optional<std::int32_t> severity;  // error::Severity
    std::optional<Tilt> device_tilt;
    static constexpr auto fields() {
        return std::tuple{field(1, "code", &Error::code), field(2, "severity", &Error::severity),
                          field(3, "device_tilt", &Error::device_tilt)};
    }
    friend bool operator==(const Error&, const Error&) = default;
};

// The two numbers use different bases: status starts at 1 with InBounds, while result starts at 0
// with Success. A 1 therefore means "in bounds" in the first and "error" in the second.
struct CalibrationStatus {
    static constexpr std::string_view kName = "CalibrationStatus";
    std::optional<std::int32_t> status;  // calibration_status::StatusType
    std::optional<std::int32_t> result;  // calibration_status::CalibrationResult
    static constexpr auto fields() {
        return std::tuple{field(1, "status", &CalibrationStatus::status), field(2, "result", &CalibrationStatus::result)};
    }
    friend bool operator==(const CalibrationStatus&, const CalibrationStatus&) = default;
};

// The payload of field 1001 in AlertNotification. The members do not exclude one another, so
// handle each one that is present instead of choosing a single kind.
struct AlertDetails {
    static constexpr std::string_view kName = "AlertDetails";
    std::optional<State> state;
    std::optional<Metrics> metrics;
    std::optional<Error> error;
    std::optional<CalibrationStatus> tilt_calibration;
    static constexpr auto fields() {
        return std::tuple{field(1, "state", &AlertDetails::state), field(2, "metrics", &AlertDetails::metrics),
                          field(3, "error", &AlertDetails::error),
                          field(4, "tilt_calibration", &AlertDetails::tilt_calibration)};
    }
    friend bool operator==(const AlertDetails&, const AlertDetails&) = default;
};

// The service's twelve fields are independent: one message may carry several.
struct Service {
    // In protobuf terms the name is not part of the encoded message, so this text serves readers
    // and not the device.
    static constexpr std::string_view kName = "Service";
    std::optional<StatusRequest> status_request;
    std::optional<StatusResponse> status_response;
    std::optional<WakeUpRequest> wake_up_request;
    std::optional<WakeUpResponse> wake_up_response;
    std::optional<TiltRequest> tilt_request;
    std::optional<TiltResponse> tilt_response;
    std::optional<StartTiltCalibrationRequest> start_tilt_cal_request;
    std::optional<StartTiltCalibrationResponse> start_tilt_cal_response;
    std::optional<ResetTiltCalibrationRequest> reset_tilt_cal_request;
    std::optional<ResetTiltCalibrationResponse> reset_tilt_cal_response;
    std::optional<ShotConfigRequest> shot_config_request;
    std::optional<ShotConfigResponse> shot_config_response;
    static constexpr auto fields() {
        // Requests have odd numbers and each response has the next even one: shot_config_request
        // is 11 and its response 12. All twelve are below 16, so each key fits in one byte.
        return std::tuple{field(1, "status_request", &Service::status_request),
                          field(2, "status_response", &Service::status_response),
                          field(3, "wake_up_request", &Service::wake_up_request),
                          field(4, "wake_up_response", &Service::wake_up_response),
                          field(5, "tilt_request", &Service::tilt_request),
                          field(6, "tilt_response", &Service::tilt_response),
                          field(7, "start_tilt_cal_request", &Service::start_tilt_cal_request),
                          field(8, "start_tilt_cal_response", &Service::start_tilt_cal_response),
                          field(9, "reset_tilt_cal_request", &Service::reset_tilt_cal_request),
                          field(10, "reset_tilt_cal_response", &Service::reset_tilt_cal_response),
                          field(11, "shot_config_request", &Service::shot_config_request),
                          field(12, "shot_config_response", &Service::shot_config_response)};
    }
    // Compares presence as well as content: a Service with an engaged, empty StatusRequest differs
    // from one where status_request is unset.
    friend bool operator==(const Service&, const Service&) = default;
};

}  // namespace palvory::proto::launch_monitor
