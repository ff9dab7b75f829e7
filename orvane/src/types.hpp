#pragma once
// The records a shot is made of: its key, what the ball did, what the club did, and where
// the ball met the face. Every measured value is optional; a source reports what it has.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orvane/src/units.hpp"

namespace orvane::types {

using units::Distance;
using units::Velocity;

struct ShotKey {
    std::string shot_id;
    std::uint32_t shot_number = 0;

    friend bool operator==(const ShotKey&, const ShotKey&) = default;
};

struct BallFlight {
    std::optional<Velocity> launch_speed;
    std::optional<double> launch_azimuth;
    std::optional<double> launch_elevation;
    std::optional<Distance> carry_distance;
    std::optional<Distance> total_distance;
    std::optional<Distance> roll_distance;
    std::optional<Distance> max_height;
    std::optional<double> flight_time;
    std::optional<std::int32_t> backspin_rpm;
    std::optional<std::int32_t> sidespin_rpm;

    friend bool operator==(const BallFlight&, const BallFlight&) = default;
};

struct ClubData {
    std::optional<Velocity> club_speed;
    std::optional<Velocity> club_speed_post;
    std::optional<double> path;
    std::optional<double> attack_angle;
    std::optional<double> face_angle;
    std::optional<double> dynamic_loft;
    std::optional<double> smash_factor;
    std::optional<double> swing_plane_horizontal;
    std::optional<double> swing_plane_vertical;
    std::optional<Distance> club_offset;
    std::optional<Distance> club_height;

    friend bool operator==(const ClubData&, const ClubData&) = default;
};

// Golfer-relative offsets of the impact point from the face centre (never mirrored).
struct FaceImpact {
    std::optional<Distance> lateral;
    std::optional<Distance> vertical;

    friend bool operator==(const FaceImpact&, const FaceImpact&) = default;
};

}  // namespace orvane::types

template <>
struct std::hash<orvane::types::ShotKey> {
    std::size_t operator()(const orvane::types::ShotKey& k) const noexcept {
        const std::size_t h = std::hash<std::string>{}(k.shot_id);
        return h ^ (std::hash<std::uint32_t>{}(k.shot_number) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};
