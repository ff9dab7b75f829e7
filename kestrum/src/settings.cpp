/*
 * Converts a user's lengths, tracking share and detection mode into the parameter writes, radar
 * calibration and mode byte the device takes. to_avr_settings replaces an unusable tee height or
 * tracking share by its default, and warnings runs the same two checks to tell the user so; both
 * must keep using the shared predicates, or a value could be replaced without a word. Range and
 * surface height are limited to what their fields hold, and no warning is given for them.
 */
#include "kestrum/src/settings.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kestrum/src/codec.hpp"
#include "kestrum/src/debug.hpp"

namespace kestrum {

using orvane::units::Distance;
using orvane::units::DistanceUnit;

namespace {

// 0.0381 m. The texts in warnings spell this default as 1.5in and the next one as 80, so a change
// here needs one there.
constexpr double kDefaultTeeHeightMeters = 1.5 * 0.0254;
constexpr double kDefaultTrackPct = 80;
// A tee taller than a metre or a tracking share outside 0..100 % is not a setting anyone
// means; FLOAT40 has no form for non-finite values at all.
constexpr double kMaxTeeHeightMeters = 1.0;

// Tested in metres: 39 in (0.9906 m) passes, 40 in (1.016 m) does not. Zero is allowed.
bool sane_tee_height(double meters) { return std::isfinite(meters) && meters >= 0 && meters <= kMaxTeeHeightMeters; }
bool sane_track_pct(double pct) { return std::isfinite(pct) && pct >= 0 && pct <= 100; }

}  // namespace

std::string_view wire_name(DetectionMode mode) {
    switch (mode) {
        case DetectionMode::Outdoor: return "outdoor(9)";
        case DetectionMode::Putting: return "putting(3)";
        case DetectionMode::Chipping: return "chipping(5)";
    }
    // Reached when mode holds a byte that is no enumerator, as a cast can produce.
    return "unknown";
}

double to_meters(const Distance& d) {
    switch (d.unit) {
        case DistanceUnit::Feet: return d.value * 0.3048;
        case DistanceUnit::Inches: return d.value * 0.0254;
        case DistanceUnit::Meters: return d.value;
        case DistanceUnit::Centimeters: return d.value / 100;
        case DistanceUnit::Yards: return d.value * 0.9144;
        case DistanceUnit::Millimeters: return d.value / 1000;
    }
    return d.value;
}

// The default range of 8 ft gives 2438.4, which to_avr_settings cuts to 2438.
double to_millimeters(const Distance& d) {
    switch (d.unit) {
        case DistanceUnit::Feet: return d.value * 304.8;
        case DistanceUnit::Inches: return d.value * 25.4;
        case DistanceUnit::Meters: return d.value * 1000;
        case DistanceUnit::Centimeters: return d.value * 10;
        case DistanceUnit::Yards: return d.value * 914.4;
        case DistanceUnit::Millimeters: return d.value;
    }
    return d.value;
}

double to_inches(const Distance& d) {
    switch (d.unit) {
        case DistanceUnit::Feet: return d.value * 12;
        case DistanceUnit::Inches: return d.value;
        case DistanceUnit::Meters: return d.value / 0.0254;
        case DistanceUnit::Centimeters: return d.value / 2.54;
        case DistanceUnit::Yards: return d.value * 36;
        case DistanceUnit::Millimeters: return d.value / 25.4;
    }
    return d.value;
}

AvrSettings SessionConfig::to_avr_settings(DetectionMode mode) const {
    using protocol::ParamValue;
    const double tee = to_meters(tee_height);
    const double track = sane_track_pct(track_pct) ? track_pct : kDefaultTrackPct;
    AvrSettings s;
    s.params = {
        ParamValue{6, ParamValue::Int24{ball_type}},
        ParamValue{15, ParamValue::Float40{track / 100}},
        ParamValue{38, ParamValue::Float40{sane_tee_height(tee) ? tee : kDefaultTeeHeightMeters}},
    };
    // Saturating conversions: negatives give 0, NaN gives 0, large values the type's maximum.
    const double range_mm = std::trunc(std::clamp(to_millimeters(range), 0.0, 65535.0));
    // Whole millimetres, rounded down: 0.5 in is 12.7 mm and goes out as 12. The field is one
    // byte, so a height above 255 mm, about 10 in, is sent as 255.
    const double height_mm = std::floor(to_inches(surface_height) * 25.4);
    s.radar_cal = protocol::RadarCal{saturate<std::uint16_t>(range_mm), saturate<std::uint8_t>(height_mm)};
    s.mode = static_cast<std::uint8_t>(mode);
    return s;
}

std::vector<std::string> SessionConfig::warnings() const {
    std::vector<std::string> out;
    // Judged in metres, as to_avr_settings does, while the text is made from the distance as the
    // user gave it.
    if (!sane_tee_height(to_meters(tee_height))) {
        out.push_back(fmt::format("tee height {} is not usable; using the default 1.5in", tee_height.to_string()));
    }
    if (!sane_track_pct(track_pct)) {
        out.push_back(fmt::format("track percentage {} is not usable; using the default 80",
                                  debug::value(track_pct)));
    }
    return out;
}

std::string AvrSettings::debug() const {
    return debug::Struct("AvrSettings").field("params", params).field("radar_cal", radar_cal).field("mode", mode).finish();
}

}  // namespace kestrum
