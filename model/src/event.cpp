/*
 * Puts the speeds and lengths of a shot into one unit system, tests a shot for infinite or NaN
 * numbers, and closes an open shot into a finished one. Conversion picks one function per target
 * unit and applies it to the fields that are present. The test for every unit builds on it: it
 * converts the shot both ways and tests each copy.
 */
#include "model/src/event.hpp"

#include <cmath>

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/src/event_json.hpp"

namespace wrenfold::event {
namespace {

using orvane::units::Distance;
using orvane::units::DistanceUnit;
using orvane::units::Velocity;
using orvane::units::VelocityUnit;

// The factors and the choice between multiplying and dividing are fixed: dividing by
// 0.9144 is not bit for bit the same as multiplying by its reciprocal, and the imperial
// speed factors are six-digit decimals rather than the reciprocals of the metric ones.

Velocity to_mps(Velocity v) {
    // A value already in the target unit comes back untouched, so converting twice adds no
    // rounding. Example: 36 km/h / 3.6 gives 10 m/s.
    switch (v.unit) {
        case VelocityUnit::Mps: return v;
        case VelocityUnit::Mph: return Velocity::Mps(v.value * 0.44704);
        case VelocityUnit::Fps: return Velocity::Mps(v.value * 0.3048);
        case VelocityUnit::Kph: return Velocity::Mps(v.value / 3.6);
    }
    // A unit that matches no case comes back unconverted, still carrying its own unit.
    return v;
}

Velocity to_mph(Velocity v) {
    switch (v.unit) {
        case VelocityUnit::Mph: return v;
        case VelocityUnit::Fps: return Velocity::Mph(v.value * 0.681818);
        case VelocityUnit::Mps: return Velocity::Mph(v.value * 2.23694);
        case VelocityUnit::Kph: return Velocity::Mph(v.value * 0.621371);
    }
    return v;
}

Distance to_meters(Distance d) {
    switch (d.unit) {
        case DistanceUnit::Meters: return d;
        case DistanceUnit::Feet: return Distance::Meters(d.value * 0.3048);
        case DistanceUnit::Inches: return Distance::Meters(d.value * 0.0254);
        case DistanceUnit::Centimeters: return Distance::Meters(d.value / 100);
        case DistanceUnit::Yards: return Distance::Meters(d.value * 0.9144);
        case DistanceUnit::Millimeters: return Distance::Meters(d.value / 1000);
    }
    return d;
}

Distance to_yards(Distance d) {
    switch (d.unit) {
        case DistanceUnit::Yards: return d;
        case DistanceUnit::Feet: return Distance::Yards(d.value / 3);
        case DistanceUnit::Inches: return Distance::Yards(d.value / 36);
        case DistanceUnit::Meters: return Distance::Yards(d.value / 0.9144);
        // One yard is 91.44 cm, so 9144 cm gives 100 yards.
        case DistanceUnit::Centimeters: return Distance::Yards(d.value / 91.44);
        case DistanceUnit::Millimeters: return Distance::Yards(d.value / 914.4);
    }
    return d;
}

Distance to_feet(Distance d) {
    switch (d.unit) {
        case DistanceUnit::Feet: return d;
        case DistanceUnit::Inches: return Distance::Feet(d.value / 12);
        case DistanceUnit::Meters: return Distance::Feet(d.value / 0.3048);
        case DistanceUnit::Centimeters: return Distance::Feet(d.value / 30.48);
        case DistanceUnit::Yards: return Distance::Feet(d.value * 3);
        case DistanceUnit::Millimeters: return Distance::Feet(d.value / 304.8);
    }
    return d;
}

Distance to_inches(Distance d) {
    switch (d.unit) {
        case DistanceUnit::Inches: return d;
        case DistanceUnit::Feet: return Distance::Inches(d.value * 12);
        case DistanceUnit::Meters: return Distance::Inches(d.value / 0.0254);
        case DistanceUnit::Centimeters: return Distance::Inches(d.value / 2.54);
        case DistanceUnit::Yards: return Distance::Inches(d.value * 36);
        case DistanceUnit::Millimeters: return Distance::Inches(d.value / 25.4);
    }
    return d;
}

// Replaces a field by its converted value and leaves an absent one absent. The pointer type ties
// `to` to the field's own type, so a speed function cannot be applied to a length.
template <class U>
void convert(std::optional<U>& field, U (*to)(U)) {
    if (field) field = to(*field);
}


}  // namespace

// Metric uses m/s and meters throughout. Imperial uses mph and splits the lengths by field: yards
// for carry, total and roll, feet for the peak height, inches for the club offset and height.
// Example: a carry of 91.44 m becomes 100 yards, while a peak height of 30.48 m becomes 100 feet.
ShotData ShotData::to_unit_system(config::UnitSystem units) const {
    ShotData out = *this;
    const bool metric = units == config::UnitSystem::Metric;
    auto* const speed = metric ? &to_mps : &to_mph;
    auto* const range = metric ? &to_meters : &to_yards;
    if (out.ball) {
        convert(out.ball->launch_speed, speed);
        convert(out.ball->carry_distance, range);
        convert(out.ball->total_distance, range);
        convert(out.ball->roll_distance, range);
        convert(out.ball->max_height, metric ? &to_meters : &to_feet);
    }
    if (out.club) {
        convert(out.club->club_speed, speed);
        convert(out.club->club_speed_post, speed);
        convert(out.club->club_offset, metric ? &to_meters : &to_inches);
        convert(out.club->club_height, metric ? &to_meters : &to_inches);
    }
    return out;
}

namespace {

// An absent value passes, since there is no number to object to; only a present infinity or NaN
// fails.
bool is_finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool is_finite(const std::optional<orvane::units::Velocity>& v) { return !v || std::isfinite(v->value); }
bool is_finite(const std::optional<orvane::units::Distance>& v) { return !v || std::isfinite(v->value); }

}  // namespace

// Parts that did not arrive are skipped, so a shot without ball, club and impact counts as finite.
bool ShotData::finite() const {
    if (const auto& b = ball) {
        if (!(is_finite(b->launch_speed) && is_finite(b->launch_azimuth) && is_finite(b->launch_elevation) &&
              is_finite(b->carry_distance) && is_finite(b->total_distance) && is_finite(b->roll_distance) &&
              is_finite(b->max_height) && is_finite(b->flight_time)))
            return false;
    }
    if (const auto& c = club) {
        if (!(is_finite(c->club_speed) && is_finite(c->club_speed_post) && is_finite(c->path) && is_finite(c->attack_angle) &&
              is_finite(c->face_angle) && is_finite(c->dynamic_loft) && is_finite(c->smash_factor) &&
              is_finite(c->swing_plane_horizontal) && is_finite(c->swing_plane_vertical) && is_finite(c->club_offset) &&
              is_finite(c->club_height)))
            return false;
    }
    if (const auto& i = impact) {
        if (!(is_finite(i->lateral) && is_finite(i->vertical))) return false;
    }
    return true;
}

// Testing the shot as it came is not enough, because a conversion can overflow: a club offset of
// 1e308 m is finite, but divided by 0.0254 it exceeds the largest double, about 1.8e308, and
// becomes infinite. The shot's own test runs first and spares the two copies when it fails.
bool ShotData::finite_in_every_unit() const {
    return finite() && to_unit_system(config::UnitSystem::Imperial).finite() &&
           to_unit_system(config::UnitSystem::Metric).finite();
}

ShotAccumulator::ShotAccumulator(std::string actor_id, const ShotKey& key)
    : actor(std::move(actor_id)), shot_id(key.shot_id), shot_number(key.shot_number) {}

// One part of any kind is enough to make a shot. The parts are moved out, hence the call on an
// rvalue only: afterwards the accumulator's optionals may still look filled although their
// contents are gone, so it must not be finished again.
std::optional<ShotData> ShotAccumulator::finish() && {
    if (!ball && !club && !impact) return std::nullopt;
    return ShotData{std::move(actor), shot_number, std::move(ball), std::move(club), std::move(impact)};
}

// Mixes both fields that equality compares, so equal keys hash alike. The shifted copies of the
// first hash make the result depend on which hash came from the actor and which from the key.
std::size_t PendingKeyHash::operator()(const PendingKey& k) const noexcept {
    const std::size_t h = std::hash<std::string>{}(k.actor);
    const std::size_t g = std::hash<ShotKey>{}(k.key);
    return h ^ (g + static_cast<std::size_t>(0x9e3779b9u) + (h << 6) + (h >> 2));
}

// The word comes from the EnumWords table in event_json.hpp, so a new state needs its word there.
std::string_view to_string(ActorStatus s) { return json::word(s); }

}  // namespace wrenfold::event
