/*
 * Pairs every enumeration with a compile-time table and offers generic lookups over it. The
 * enumerations come first, in namespaces that follow the messages using them; a macro then
 * specialises EnumTable for each one, and the templates near the top read those tables. A
 * message's raw int32 goes through from_number or text_of, while a typed upper-case name goes
 * through from_schema_name. The primary EnumTable is declared but not defined, so using a lookup
 * on an enumeration without a table fails to compile.
 */
#pragma once
// The schema's enumerations. Enum-typed fields hold the plain int32 so that numbers outside
// an enumeration survive; these tables give the values, their schema names (upper case, what
// a lookup by name accepts) and their short names (the text form).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palvory::proto {

// One table row. The two views point at string literals in the tables below, so they stay valid
// for the whole run and can be handed out without copying.
template <class E>
struct EnumValue {
    // The row order plays no part in a lookup, because the number is taken from this value and not
    // from the position in the array.
    E value;
    std::string_view schema_name;
    std::string_view name;
};

// Specialised below for every enumeration: `static constexpr std::array values`.
template <class E>
struct EnumTable;

// Checks a raw number before it becomes an E. A plain static_cast would accept any int32, whereas
// this gives nullopt for a number without a row: from_number<calibration_status::StatusType>(0) is
// empty because that enumeration starts at 1.
template <class E>
std::optional<E> from_number(std::int32_t n) {
    for (const auto& v : EnumTable<E>::values)
        if (static_cast<std::int32_t>(v.value) == n) return v.value;
    return std::nullopt;
}

// The comparison is exact and case-sensitive: "IN_PROGRESS" finds InProgress, but the short name
// "InProgress" gives nullopt.
template <class E>
std::optional<E> from_schema_name(std::string_view schema_name) {
    for (const auto& v : EnumTable<E>::values)
        if (v.schema_name == schema_name) return v.value;
    return std::nullopt;
}

// The short name of a value.
template <class E>
std::string_view name(E e) {
    for (const auto& v : EnumTable<E>::values)
        if (v.value == e) return v.name;
    // Reached when the value was cast from a number that has no row, or when an enumerator was
    // added without one. The caller gets an empty view, not an error.
    return {};
}

// The short name of a number, or the plain decimal number when it names no value.
template <class E>
std::string text_of(std::int32_t n) {
    // The enumerator comes from the table, so name() is sure to find its row here. For
    // launch_monitor::state::StateType, 3 becomes "Recording" and 9 falls through to "9".
    if (auto e = from_number<E>(n)) return std::string(name(*e));
    return std::to_string(n);
}

namespace event_sharing {
// Zero is a real alert type here, so a message field must be tested for presence before its number
// is read as ActivityStart.
enum class AlertType : std::int32_t {
    ActivityStart = 0, ActivityStop = 1, ActivityDistance = 2, ActivityTime = 3, ActivityAutoLap = 4,
    ActivityManualLap = 5, ActivityTransition = 6, SwitcherStatusChange = 7, LaunchMonitor = 8,
    NavigationUpdate = 9, BreakPlannerStateChange = 10, DrivingStateChange = 11,
    BluetoothClassicStateChange = 12, GolfStateChange = 13, RangefinderMeasurement = 14,
    XeroChronograph = 15, GolfClubStatusChange = 16, DiveReadinessChange = 17,
};
namespace subscribe_response::alert_status_message {
enum class Status : std::int32_t { Success = 0, Fail = 1 };
}
}  // namespace event_sharing

namespace launch_monitor {
namespace state {
enum class StateType : std::int32_t { Standby = 0, InterferenceTest = 1, Waiting = 2, Recording = 3, Processing = 4, Error = 5 };
}
namespace wake_up_response {
enum class ResponseStatus : std::int32_t { Success = 0, AlreadyAwake = 1, UnknownError = 2 };
}
namespace metrics {
enum class ShotType : std::int32_t { Practice = 0, Normal = 1 };
}
namespace ball_metrics {
enum class SpinCalculationType : std::int32_t { Ratio = 0, BallFlight = 1, Other = 2, Measured = 3 };
enum class GolfBallType : std::int32_t { Unknown = 0, Conventional = 1, Marked = 2 };
}  // namespace ball_metrics
namespace error {
enum class ErrorCode : std::int32_t { Unknown = 0, Overheating = 1, RadarSaturation = 2, PlatformTilted = 3 };
enum class Severity : std::int32_t { Warning = 0, Serious = 1, Fatal = 2 };
}  // namespace error
namespace calibration_status {
// Numbering starts at 1, unlike CalibrationResult just below. Zero therefore has no name, and
// text_of shows it as "0".
enum class StatusType : std::int32_t { InBounds = 1, RecalibrationSuggested = 2, RecalibrationRequired = 3 };
enum class CalibrationResult : std::int32_t { Success = 0, Error = 1, UnitMoving = 2 };
}  // namespace calibration_status
namespace reset_tilt_calibration_response {
// This also starts at 1, so its numbers do not line up with the other status enumerations: 1 is
// CanReset here, but InProgress in the CalibrationStatus below.
enum class Status : std::int32_t { CanReset = 1, AlreadyReset = 2, ResetSuccessful = 3, CannotReset = 4 };
}
namespace start_tilt_calibration_response {
enum class CalibrationStatus : std::int32_t { Started = 0, InProgress = 1, Error = 2 };
}
}  // namespace launch_monitor

// Expands to a full specialisation, so it must be used in the namespace of the primary template.
// The rows arrive through __VA_ARGS__ because braces do not protect their commas from the
// preprocessor. The using-enum declaration lets rows name enumerators without qualification and
// keeps them inside the struct, so Success or Error can appear in several tables without a clash.
// to_array counts the rows itself, but needs V spelled out because a braced row has no type to
// deduce from.
#define PALVORY_ENUM_TABLE(E, ...)                                             \
    template <>                                                                \
    struct EnumTable<E> {                                                      \
        using V = EnumValue<E>;                                                \
        using enum E;                                                          \
        static constexpr auto values = std::to_array<V>({__VA_ARGS__});        \
    }

// The compiler does not check that each enumerator has a row. A new one needs a line here as well,
// or its number will be treated as unknown.
PALVORY_ENUM_TABLE(event_sharing::AlertType,
    {ActivityStart, "ACTIVITY_START", "ActivityStart"},
    {ActivityStop, "ACTIVITY_STOP", "ActivityStop"},
    {ActivityDistance, "ACTIVITY_DISTANCE", "ActivityDistance"},
    {ActivityTime, "ACTIVITY_TIME", "ActivityTime"},
    {ActivityAutoLap, "ACTIVITY_AUTO_LAP", "ActivityAutoLap"},
    {ActivityManualLap, "ACTIVITY_MANUAL_LAP", "ActivityManualLap"},
    {ActivityTransition, "ACTIVITY_TRANSITION", "ActivityTransition"},
    {SwitcherStatusChange, "SWITCHER_STATUS_CHANGE", "SwitcherStatusChange"},
    {LaunchMonitor, "LAUNCH_MONITOR", "LaunchMonitor"},
    {NavigationUpdate, "NAVIGATION_UPDATE", "NavigationUpdate"},
    {BreakPlannerStateChange, "BREAK_PLANNER_STATE_CHANGE", "BreakPlannerStateChange"},
    {DrivingStateChange, "DRIVING_STATE_CHANGE", "DrivingStateChange"},
    {BluetoothClassicStateChange, "BLUETOOTH_CLASSIC_STATE_CHANGE", "BluetoothClassicStateChange"},
    {GolfStateChange, "GOLF_STATE_CHANGE", "GolfStateChange"},
    {RangefinderMeasurement, "RANGEFINDER_MEASUREMENT", "RangefinderMeasurement"},
    {XeroChronograph, "XERO_CHRONOGRAPH", "XeroChronograph"},
    {GolfClubStatusChange, "GOLF_CLUB_STATUS_CHANGE", "GolfClubStatusChange"},
    {DiveReadinessChange, "DIVE_READINESS_CHANGE", "DiveReadinessChange"});
PALVORY_ENUM_TABLE(event_sharing::subscribe_response::alert_status_message::Status,
    {Success, "SUCCESS", "Success"}, {Fail, "FAIL", "Fail"});
PALVORY_ENUM_TABLE(launch_monitor::state::StateType,
    {Standby, "STANDBY", "Standby"}, {InterferenceTest, "INTERFERENCE_TEST", "InterferenceTest"},
    {Waiting, "WAITING", "Waiting"}, {Recording, "RECORDING", "Recording"},
    {Processing, "PROCESSING", "Processing"}, {Error, "ERROR", "Error"});
PALVORY_ENUM_TABLE(launch_monitor::wake_up_response::ResponseStatus,
    {Success, "SUCCESS", "Success"}, {AlreadyAwake, "ALREADY_AWAKE", "AlreadyAwake"},
    {UnknownError, "UNKNOWN_ERROR", "UnknownError"});
PALVORY_ENUM_TABLE(launch_monitor::metrics::ShotType,
    {Practice, "PRACTICE", "Practice"}, {Normal, "NORMAL", "Normal"});
PALVORY_ENUM_TABLE(launch_monitor::ball_metrics::SpinCalculationType,
    {Ratio, "RATIO", "Ratio"}, {BallFlight, "BALL_FLIGHT", "BallFlight"},
    {Other, "OTHER", "Other"}, {Measured, "MEASURED", "Measured"});
PALVORY_ENUM_TABLE(launch_monitor::ball_metrics::GolfBallType,
    {Unknown, "UNKNOWN", "Unknown"}, {Conventional, "CONVENTIONAL", "Conventional"},
    {Marked, "MARKED", "Marked"});
PALVORY_ENUM_TABLE(launch_monitor::error::ErrorCode,
    {Unknown, "UNKNOWN", "Unknown"}, {Overheating, "OVERHEATING", "Overheating"},
    {RadarSaturation, "RADAR_SATURATION", "RadarSaturation"},
    {PlatformTilted, "PLATFORM_TILTED", "PlatformTilted"});
PALVORY_ENUM_TABLE(launch_monitor::error::Severity,
    {Warning, "WARNING", "Warning"}, {Serious, "SERIOUS", "Serious"}, {Fatal, "FATAL", "Fatal"});
PALVORY_ENUM_TABLE(launch_monitor::calibration_status::StatusType,
    {InBounds, "IN_BOUNDS", "InBounds"},
    {RecalibrationSuggested, "RECALIBRATION_SUGGESTED", "RecalibrationSuggested"},
    {RecalibrationRequired, "RECALIBRATION_REQUIRED", "RecalibrationRequired"});
PALVORY_ENUM_TABLE(launch_monitor::calibration_status::CalibrationResult,
    {Success, "SUCCESS", "Success"}, {Error, "ERROR", "Error"}, {UnitMoving, "UNIT_MOVING", "UnitMoving"});
PALVORY_ENUM_TABLE(launch_monitor::reset_tilt_calibration_response::Status,
    {CanReset, "CAN_RESET", "CanReset"}, {AlreadyReset, "ALREADY_RESET", "AlreadyReset"},
    {ResetSuccessful, "RESET_SUCCESSFUL", "ResetSuccessful"}, {CannotReset, "CANNOT_RESET", "CannotReset"});
PALVORY_ENUM_TABLE(launch_monitor::start_tilt_calibration_response::CalibrationStatus,
    {Started, "STARTED", "Started"}, {InProgress, "IN_PROGRESS", "InProgress"}, {Error, "ERROR", "Error"});

#undef PALVORY_ENUM_TABLE

}  // namespace palvory::proto
