/*
 * Defines the value types that hold a decoded shot: the flight, the spin, the speed profile, the
 * tracking state and the status text. Each top-level record is produced by its own static
 * decode(), which returns either the record or a WireError where the payload can be too short, and
 * the plain record otherwise. Members start at zero or empty, and scaled members already hold the
 * divided values, so readers must not divide again. Comparison is member by member and exact,
 * doubles included.
 */
#pragma once
// The ball-side results of a shot and the device's shot texts.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kestrum/src/bytes.hpp"
#include "kestrum/src/error.hpp"

namespace kestrum::protocol {

// 0xE5: a status line such as "BALL TRIGGER", "PROCESSED" or "IDLE".
struct ShotText {
    // May be empty, in which case the three tests below are all false.
    std::string text;
    static ShotText decode(ByteView payload);
    // Matches the words anywhere in the text and is case-sensitive. The three tests are
    // independent, so a line containing both "PROCESSED" and "IDLE" satisfies two of them.
    bool is_trigger() const { return text.find("BALL TRIGGER") != std::string::npos; }
    bool is_processed() const { return text.find("PROCESSED") != std::string::npos; }
    bool is_idle() const { return text.find("IDLE") != std::string::npos; }
    std::string debug() const;
    friend bool operator==(const ShotText&, const ShotText&) = default;
};

using Vec3 = std::array<double, 3>;
using Poly5 = std::array<double, 5>;

// 0xD4: the measured flight. Speeds in metres per second, distances in metres, angles in
// degrees, spins in revolutions per minute.
struct FlightResult {
    // Kept as the integer that was sent, with no divisor applied.
    std::int32_t total = 0;
    double track_time = 0;
    // Components stay in the order in which they were sent, like those of the other Vec3 members.
    Vec3 start_position{};
    double launch_speed = 0;
    double launch_azimuth = 0;
    double launch_elevation = 0;
    double carry_distance = 0;
    double flight_time = 0;
    double max_height = 0;
    Vec3 landing_position{};
    std::int32_t backspin_rpm = 0;
    std::int32_t sidespin_rpm = 0;
    std::int32_t riflespin_rpm = 0;
    // Three separate whole-number spins, read from consecutive 3-byte integers.
    std::array<std::int32_t, 3> landing_spin_rpm{};
    Vec3 landing_velocity{};
    double total_distance = 0;
    double roll_distance = 0;
    Vec3 final_position{};
    double clubhead_speed = 0;
    double club_strike_direction = 0;
    double club_attack_angle = 0;
    double clubhead_speed_post = 0;
    double club_swing_plane_tilt = 0;
    double club_swing_plane_rotation = 0;
    double club_effective_loft = 0;
    double club_face_angle = 0;
    // The scale as received, possibly zero or negative. It has already been applied to the curves
    // below and is kept for reference.
    std::int32_t poly_scale = 0;
    Poly5 poly_x{};
    Poly5 poly_y{};
    Poly5 poly_z{};

    static tl::expected<FlightResult, WireError> decode(ByteView payload);
    std::string debug() const;
    // Doubles are compared exactly, so two results match only if every scaled value is identical;
    // a NaN in any field would make a record unequal even to itself.
    friend bool operator==(const FlightResult&, const FlightResult&) = default;
};

// 0xE8: the device's estimated flight.
struct FlightResultV1 {
    std::int32_t total = 0;
    double club_velocity = 0;
    double ball_velocity = 0;
    double flight_time = 0;
    double distance = 0;
    double height = 0;
    double lateral = 0;
    double elevation = 0;
    double azimuth = 0;
    double tracked_time = 0;
    // Carries up to six decimals, since it is sent in millionths.
    double drag = 0;
    std::int32_t backspin_rpm = 0;
    std::int32_t sidespin_rpm = 0;
    double acceleration = 0;
    double club_strike_direction = 0;
    // The value as received; when it is below 1, the curves were divided by 1 instead, so it is
    // not always the divisor used.
    std::int32_t poly_scale = 0;
    Poly5 poly_x{};
    Poly5 poly_y{};
    Poly5 poly_z{};

    static tl::expected<FlightResultV1, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const FlightResultV1&, const FlightResultV1&) = default;
};

// One cell of the SpinResult grid, packed into 7 bytes in the payload; peak is the only member
// that gets scaled.
struct AntennaElement {
    std::int16_t spin_rpm = 0;
    double peak = 0;
    std::int16_t snr = 0;
    std::string debug() const;
    friend bool operator==(const AntennaElement&, const AntennaElement&) = default;
};

// 0xEF: the spin measurement.
struct SpinResult {
    std::uint8_t version = 0;
    // Five rows of three elements, filled row by row: antenna_data[1][0] is the fourth element in
    // the payload.
    std::array<std::array<AntennaElement, 3>, 5> antenna_data{};
    std::int16_t pm_spin_raw = 0;
    std::int16_t pm_spin_final = 0;
    std::int16_t pm_spin_confidence = 0;
    std::int16_t lift_spin = 0;
    std::int16_t spin_validate_expected = 0;
    std::int16_t spin_validate_low = 0;
    std::int16_t spin_validate_high = 0;
    std::int16_t spin_validate_scaling = 0;
    std::uint8_t spin_method = 0;
    // Sent as three bytes and read as signed, so it needs the wider type; test bits with masks,
    // not by comparing size.
    std::int32_t spin_flags = 0;
    std::int16_t launch_spin = 0;
    std::int16_t am_spin = 0;
    std::int16_t pm_spin = 0;
    // Holds one decimal, from a value sent in tenths.
    double spin_axis = 0;
    std::int16_t aod_spin = 0;
    std::int16_t pll_spin = 0;

    static tl::expected<SpinResult, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const SpinResult&, const SpinResult&) = default;
};

// 0xD9: the speed profile; never fails.
struct SpeedProfile {
    std::uint8_t flags = 0;
    // This count and num_post are stored as sent and not checked against speeds.size(), so compare
    // them before using them as indexes into speeds.
    std::uint8_t num_pre = 0;
    std::uint8_t num_post = 0;
    // Zero means the speeds were left undivided.
    std::int32_t scale_factor = 0;
    double time_interval = 0;
    // Already divided by scale_factor; empty when the payload ends at or before its 12-byte
    // header.
    std::vector<double> speeds;

    static SpeedProfile decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const SpeedProfile&, const SpeedProfile&) = default;
};

// 0xE9: the tracking state of a shot.
struct TrackingStatus {
    std::uint8_t state = 0;
    std::uint8_t flags = 0;
    // This and the other 32-bit unsigned members are sent as three bytes, so they stay below
    // 16777216.
    std::uint32_t pre_trig_buf_start = 0;
    std::uint32_t club_impact_idx = 0;
    std::uint32_t trigger_idx = 0;
    std::uint32_t radar_cal1 = 0;
    std::uint32_t radar_cal2 = 0;
    std::uint16_t radar_cal_avr = 0;
    std::uint8_t processing_iteration = 0;
    std::uint8_t result_quality = 0;
    std::uint8_t detection_subtype = 0;
    std::uint8_t prc_tracking_count = 0;
    std::uint16_t radar_measurement = 0;
    std::uint8_t trigger_flags = 0;
    std::uint16_t event_counter = 0;
    std::int32_t radar_baseline = 0;
    // Signed 3-byte values, while track_measure4 is an unsigned 2-byte one, which is why it is not
    // a fourth array element.
    std::array<std::int32_t, 3> track_measure{};
    std::uint16_t track_measure4 = 0;

    static tl::expected<TrackingStatus, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const TrackingStatus&, const TrackingStatus&) = default;
};

}  // namespace kestrum::protocol
