/*
 * Translates Open Connect ball and club data into the program's own types, without state or side
 * effects. Speeds are read as mph, face impact as millimetres, and carry as yards unless the
 * message's units say metres. Spin may come as components or as a total with an axis, and both end
 * up as whole backspin and sidespin.
 */
#include "app/src/actors/openconnect/mapper.hpp"

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace wrenfold::actors::openconnect::mapper {
namespace {

using orvane::units::Distance;
using orvane::units::Velocity;

// Both spellings have six letters, so the length check settles most other input without a copy.
// Letter case is ignored, and any other text, even an empty one, means yards.
bool is_metres(std::string_view units) {
    if (units.size() != 6) return false;
    std::string lower(units);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "meters" || lower == "metres";
}

}  // namespace

std::int32_t to_rpm(double value) {
    if (std::isnan(value)) return 0;
    // Rounds halves away from zero, so 2650.5 gives 2651 and -0.5 gives -1. The limits are checked
    // before the cast, which is undefined outside the type's range.
    const double r = std::round(value);
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

orvane::types::BallFlight map_ball(const open_connect::api::GsProMessage& message) {
    const auto& b = message.ball_data;
    orvane::types::BallFlight ball;
    ball.launch_speed = Velocity::Mph(b.speed);
    ball.launch_azimuth = b.hla;
    ball.launch_elevation = b.vla;
    if (b.carry_distance)
        ball.carry_distance = is_metres(message.units) ? Distance::Meters(*b.carry_distance)
                                                       : Distance::Yards(*b.carry_distance);
    // NaN compares unequal to zero, so it counts as a given spin.
    double back = b.back_spin;
    double side = b.side_spin;
    // Components win when either is nonzero; the total is split only when both are zero. A total
    // of 3000 on a 10 degree axis gives 2954 back and 521 side, and a negative axis makes the side
    // spin negative.
    if (!(b.back_spin != 0 || b.side_spin != 0 || b.total_spin == 0)) {
        const double axis = b.spin_axis * 0.017453292519943295;
        back = b.total_spin * std::cos(axis);
        side = b.total_spin * std::sin(axis);
    }
    ball.backspin_rpm = to_rpm(back);
    ball.sidespin_rpm = to_rpm(side);
    return ball;
}

orvane::types::ClubData map_club(const open_connect::api::ClubData& club) {
    orvane::types::ClubData out;
    out.club_speed = Velocity::Mph(club.speed);
    out.club_speed_post = Velocity::Mph(club.speed_at_impact);
    out.path = club.path;
    out.attack_angle = club.angle_of_attack;
    out.face_angle = club.face_to_target;
    out.dynamic_loft = club.loft;
    return out;
}

std::optional<orvane::types::FaceImpact> map_impact(const open_connect::api::ClubData& club) {
    // Two zeros count as no impact given. A single zero is a real coordinate, so 0 across and 5 up
    // is kept.
    if (club.vertical_face_impact == 0 && club.horizontal_face_impact == 0) return std::nullopt;
    return orvane::types::FaceImpact{Distance::Millimeters(club.horizontal_face_impact),
                                     Distance::Millimeters(club.vertical_face_impact)};
}

}  // namespace wrenfold::actors::openconnect::mapper
