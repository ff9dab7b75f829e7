/*
 * Defines the values a frame can decode to and the function that decodes it. A caller passes one
 * frame to parse and branches on the alternative it gets back, or on the error. The results own
 * their data, so the frame's buffer may be reused afterwards. An unrecognised state byte becomes
 * an Unknown value, whereas an unrecognised family or type fails the whole parse.
 */
#pragma once
// One notification frame from the device, decoded. Numbers are little-endian (the clock alone
// is big-endian); "hundredths" are signed 16-bit values divided by 100.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "quindle/src/error.hpp"

namespace quindle::protocol {

// The blocks are raw copies of frame bytes 5 to 12 and 13 to 16, left uninterpreted.
struct Sensor {
    bool flag_a = false;
    bool flag_b = false;
    std::array<std::uint8_t, 8> block_a{};
    std::array<std::uint8_t, 4> block_b{};
    friend bool operator==(const Sensor&, const Sensor&) = default;
};

// Speed and angles arrive as hundredths, spins as whole numbers: a raw 4500 is 45.0 m/s as a speed
// but 4500 rpm as a spin.
struct BallMetrics {
    std::uint8_t aux_byte = 0;
    double speed_mps = 0;
    double vla_deg = 0;
    double hla_deg = 0;
    std::uint16_t spin_rpm = 0;
    double aux_value = 0;
    std::int16_t back_spin_rpm = 0;
    std::int16_t side_spin_rpm = 0;
    friend bool operator==(const BallMetrics&, const BallMetrics&) = default;
};

struct ClubMetrics {
    // The mask as received. A set bit does not promise a value, as the frame may end early or
    // carry the "no value" mark, so test the optional itself.
    std::uint8_t present_bits = 0;
    std::optional<double> path_deg;
    std::optional<double> face_angle_deg;
    std::optional<double> attack_angle_deg;
    std::optional<double> dynamic_loft_deg;
    std::optional<double> impact_horizontal_mm;
    std::optional<double> impact_vertical_mm;
    std::optional<double> club_speed_mps;
    std::optional<double> smash_factor;
    friend bool operator==(const ClubMetrics&, const ClubMetrics&) = default;
};

struct DeviceState {
    // The order is the wire encoding: from_byte casts bytes 0 to 6 directly, so new states cannot
    // be inserted freely.
    enum class Kind : std::uint8_t { None, Idle, Init, Detect, Ready, Shot, Done, Unknown };
    Kind kind = Kind::None;
    std::uint8_t unknown_byte = 0;  // the byte, kept only for Unknown

    static DeviceState from_byte(std::uint8_t b);
    // "Detect", "Unknown(9)".
    std::string debug() const;
    // Two Unknown states differ when their bytes do.
    friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

// The first five are cast straight from the wire byte, so their order must stay.
enum class ChargingState : std::uint8_t { NotCharging, Discharging, Charging, Full, NoBattery, Unknown };
ChargingState charging_state_from_byte(std::uint8_t b);
// "Charging", "Unknown".
std::string_view debug(ChargingState s);

struct HeartbeatAck {
    DeviceState state;
    friend bool operator==(const HeartbeatAck&, const HeartbeatAck&) = default;
};
struct Alignment {
    double value = 0;
    friend bool operator==(const Alignment&, const Alignment&) = default;
};
// Everything after the two header bytes, undecoded; it may be empty.
struct Opaque {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Opaque&, const Opaque&) = default;
};
struct Battery {
    // The byte as sent, not clamped to 100.
    std::uint8_t percent = 0;
    ChargingState charging = ChargingState::NotCharging;
    friend bool operator==(const Battery&, const Battery&) = default;
};
struct Clock {
    std::uint64_t value = 0;
    friend bool operator==(const Clock&, const Clock&) = default;
};

using Notification = std::variant<Sensor, BallMetrics, HeartbeatAck, Alignment, Opaque, ClubMetrics, Battery, Clock>;

// Expects the frame from its family byte on. Surplus bytes after a fixed layout are ignored, and
// an empty frame yields Disconnected.
tl::expected<Notification, error::Error> parse(std::span<const std::uint8_t> frame);

}  // namespace quindle::protocol
