#pragma once
// Lengths and speeds tagged with the unit they were measured in. Nothing here converts
// between units; the text form ("180.5m", "67.2mps") is the only form they travel in.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace orvane::units {

enum class DistanceUnit { Feet, Inches, Meters, Centimeters, Yards, Millimeters };
enum class VelocityUnit { Mph, Fps, Mps, Kph };

std::string_view suffix(DistanceUnit u);
std::string_view suffix(VelocityUnit u);

struct Distance {
    DistanceUnit unit = DistanceUnit::Feet;
    double value = 0;

    static constexpr Distance Feet(double v) { return {DistanceUnit::Feet, v}; }
    static constexpr Distance Inches(double v) { return {DistanceUnit::Inches, v}; }
    static constexpr Distance Meters(double v) { return {DistanceUnit::Meters, v}; }
    static constexpr Distance Centimeters(double v) { return {DistanceUnit::Centimeters, v}; }
    static constexpr Distance Yards(double v) { return {DistanceUnit::Yards, v}; }
    static constexpr Distance Millimeters(double v) { return {DistanceUnit::Millimeters, v}; }

    // "8ft", "180.5m", "-0in", "infyd".
    std::string to_string() const;
    // "Feet(8.0)".
    std::string debug() const;
    // Error: the message text ("invalid distance \"8 meters\": expected number with suffix ...").
    static tl::expected<Distance, std::string> from_str(std::string_view text);

    friend bool operator==(const Distance&, const Distance&) = default;
};

struct Velocity {
    VelocityUnit unit = VelocityUnit::Mph;
    double value = 0;

    static constexpr Velocity Mph(double v) { return {VelocityUnit::Mph, v}; }
    static constexpr Velocity Fps(double v) { return {VelocityUnit::Fps, v}; }
    static constexpr Velocity Mps(double v) { return {VelocityUnit::Mps, v}; }
    static constexpr Velocity Kph(double v) { return {VelocityUnit::Kph, v}; }

    std::string to_string() const;
    static tl::expected<Velocity, std::string> from_str(std::string_view text);

    friend bool operator==(const Velocity&, const Velocity&) = default;
};

// Builds a value from a number and a unit word; unknown words fall back to inches (lengths)
// and metres per second (speeds).
struct DistanceExt {
    static Distance from_value_and_unit(double value, std::string_view unit);
};
struct VelocityExt {
    static Velocity from_value_and_unit(double value, std::string_view unit);
};

// Removes leading and trailing Unicode White_Space.
std::string_view trim_unicode(std::string_view text);

}  // namespace orvane::units
