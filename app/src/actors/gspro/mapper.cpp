/*
 * Turns one shot into a GSPro message, with speeds in mph, carry in yards and face impact in
 * millimetres. For a left-handed player, sidespin, launch azimuth, face angle and path change
 * sign. Nothing here rejects values that are not finite; the link checks the finished message
 * before it is sent.
 */
#include "app/src/actors/gspro/mapper.hpp"

#include <cmath>

namespace wrenfold::actors::gspro {

using orvane::units::DistanceUnit;
using orvane::units::VelocityUnit;

// A unit matching no case returns its value unconverted. 100 fps gives 68.1818 mph.
double to_mph(const orvane::units::Velocity& v) {
    switch (v.unit) {
        case VelocityUnit::Mph: return v.value;
        case VelocityUnit::Fps: return v.value * 0.681818;
        case VelocityUnit::Mps: return v.value * 2.23694;
        case VelocityUnit::Kph: return v.value * 0.621371;
    }
    return v.value;
}

// Divides by how many of the unit make a yard: 100 metres give about 109.36.
double to_yards(const orvane::units::Distance& d) {
    switch (d.unit) {
        case DistanceUnit::Feet: return d.value / 3.0;
        case DistanceUnit::Inches: return d.value / 36.0;
        case DistanceUnit::Meters: return d.value / 0.9144;
        case DistanceUnit::Centimeters: return d.value / 91.44;
        case DistanceUnit::Yards: return d.value;
        case DistanceUnit::Millimeters: return d.value / 914.4;
    }
    return d.value;
}

double to_millimetres(const orvane::units::Distance& d) {
    switch (d.unit) {
        case DistanceUnit::Feet: return d.value * 304.8;
        case DistanceUnit::Inches: return d.value * 25.4;
        case DistanceUnit::Meters: return d.value * 1000.0;
        case DistanceUnit::Centimeters: return d.value * 10.0;
        case DistanceUnit::Yards: return d.value * 914.4;
        case DistanceUnit::Millimeters: return d.value;
    }
    return d.value;
}

open_connect::api::GsProMessage map_shot(const event::ShotData& shot, orvane::message::Handedness handed) {
    // Mirrored values keep the sign even when they are zero: -0.0 for a left-handed shot.
    const double mirror = handed == orvane::message::Handedness::LeftHanded ? -1.0 : 1.0;

    open_connect::api::GsProMessage m;
    m.device_id = "Wrenfold";
    m.units = "Yards";
    m.shot_number = shot.shot_number;
    m.api_version = "1";

    if (const auto& ball = shot.ball) {
        auto& b = m.ball_data;
        // A missing measurement is sent as 0, not left out.
        b.speed = ball->launch_speed ? to_mph(*ball->launch_speed) : 0.0;
        b.back_spin = static_cast<double>(ball->backspin_rpm.value_or(0));
        b.side_spin = static_cast<double>(ball->sidespin_rpm.value_or(0)) * mirror;
        // Degrees, taken from the sidespin already mirrored: backspin 3000 and sidespin 300 give
        // about 5.71, or -5.71 left-handed. With atan2, zero backspin needs no special case.
        b.spin_axis = std::atan2(b.side_spin, b.back_spin) * 57.29577951308232;
        // Squaring drops the mirrored sign, so both hands get the same total, about 3015 for that
        // example.
        b.total_spin = std::sqrt(b.back_spin * b.back_spin + b.side_spin * b.side_spin);
        b.hla = ball->launch_azimuth.value_or(0.0) * mirror;
        b.vla = ball->launch_elevation.value_or(0.0);
        // Unlike the fields above, a missing carry stays unset, so it can be told from a carry of
        // zero.
        if (ball->carry_distance) b.carry_distance = to_yards(*ball->carry_distance);
    }

    auto& c = m.club_data;
    if (const auto& club = shot.club) {
        c.speed = club->club_speed ? to_mph(*club->club_speed) : 0.0;
        c.angle_of_attack = club->attack_angle.value_or(0.0);
        c.face_to_target = club->face_angle.value_or(0.0) * mirror;
        c.loft = club->dynamic_loft.value_or(0.0);
        c.path = club->path.value_or(0.0) * mirror;
        c.speed_at_impact = club->club_speed_post ? to_mph(*club->club_speed_post) : 0.0;
    }
    if (const auto& impact = shot.impact) {
        if (impact->vertical) c.vertical_face_impact = to_millimetres(*impact->vertical);
        if (impact->lateral) c.horizontal_face_impact = to_millimetres(*impact->lateral);
    }

    auto& o = m.shot_data_options;
    o.contains_ball_data = shot.ball.has_value();
    // Face impact travels inside the club data, so an impact alone must set this flag too; the
    // club speeds and angles then keep their defaults.
    o.contains_club_data = shot.club.has_value() || shot.impact.has_value();
    o.launch_monitor_is_ready = true;
    o.launch_monitor_ball_detected = true;
    o.is_heart_beat = false;
    return m;
}

}  // namespace wrenfold::actors::gspro
