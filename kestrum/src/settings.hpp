#pragma once
// The user's physical settings as the device takes them: three parameter writes, the radar
// calibration and the shot-detection mode byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/src/protocol/config.hpp"
#include "orvane/src/units.hpp"

namespace kestrum {

// The device's shot-detection modes and their bytes.
enum class DetectionMode : std::uint8_t {
    Outdoor = 0x09,   // full swing
    Putting = 0x03,
    Chipping = 0x05,
};

// "outdoor(9)", "putting(3)", "chipping(5)".
std::string_view wire_name(DetectionMode mode);

struct AvrSettings {
    std::vector<protocol::ParamValue> params;
    std::optional<protocol::RadarCal> radar_cal;
    std::uint8_t mode = 0;

    // Only the mode: no parameters, no radar calibration.
    static AvrSettings mode_only(DetectionMode mode) { return {{}, std::nullopt, static_cast<std::uint8_t>(mode)}; }
    std::string debug() const;
    friend bool operator==(const AvrSettings&, const AvrSettings&) = default;
};

struct SessionConfig {
    orvane::units::Distance tee_height = orvane::units::Distance::Inches(1.5);
    orvane::units::Distance range = orvane::units::Distance::Feet(8);
    orvane::units::Distance surface_height = orvane::units::Distance::Inches(0);
    double track_pct = 80;
    std::uint8_t ball_type = 1;

    // Ball type, track_pct / 100 and the tee height in metres as parameters 6, 15 and 38;
    // range and surface height as the radar calibration; the mode's byte.
    AvrSettings to_avr_settings(DetectionMode mode) const;

    // Warnings for values that to_avr_settings replaces by their defaults: a tee height or
    // tracking percentage that is not a finite number, or out of any sensible range.
    std::vector<std::string> warnings() const;

    friend bool operator==(const SessionConfig&, const SessionConfig&) = default;
};

// Length conversions as the device settings use them.
double to_meters(const orvane::units::Distance& d);
double to_millimeters(const orvane::units::Distance& d);
double to_inches(const orvane::units::Distance& d);

}  // namespace kestrum
