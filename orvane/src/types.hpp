#pragma once
// The records a shot is made of: its key, what the ball did, what the club did, and where
// the ball met the face. Every measured value is optional; a source reports what it has.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "json/src/record.hpp"
#include "orvane/src/units.hpp"

namespace orvane::types {

using units::Distance;
using units::Velocity;

struct ShotKey {
    std::string shot_id;
    std::uint32_t shot_number = 0;

    static constexpr std::string_view json_name = "struct ShotKey";
    static constexpr auto json_fields() {
        return std::tuple{json::required("shot_id", &ShotKey::shot_id),
                          json::required("shot_number", &ShotKey::shot_number)};
    }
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

    static constexpr std::string_view json_name = "struct BallFlight";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("launch_speed", &BallFlight::launch_speed),
                          json::optional("launch_azimuth", &BallFlight::launch_azimuth),
                          json::optional("launch_elevation", &BallFlight::launch_elevation),
                          json::optional("carry_distance", &BallFlight::carry_distance),
                          json::optional("total_distance", &BallFlight::total_distance),
                          json::optional("roll_distance", &BallFlight::roll_distance),
                          json::optional("max_height", &BallFlight::max_height),
                          json::optional("flight_time", &BallFlight::flight_time),
                          json::optional("backspin_rpm", &BallFlight::backspin_rpm),
                          json::optional("sidespin_rpm", &BallFlight::sidespin_rpm)};
    }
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

    static constexpr std::string_view json_name = "struct ClubData";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("club_speed", &ClubData::club_speed),
                          json::optional("club_speed_post", &ClubData::club_speed_post),
                          json::optional("path", &ClubData::path),
                          json::optional("attack_angle", &ClubData::attack_angle),
                          json::optional("face_angle", &ClubData::face_angle),
                          json::optional("dynamic_loft", &ClubData::dynamic_loft),
                          json::optional("smash_factor", &ClubData::smash_factor),
                          json::optional("swing_plane_horizontal", &ClubData::swing_plane_horizontal),
                          json::optional("swing_plane_vertical", &ClubData::swing_plane_vertical),
                          json::optional("club_offset", &ClubData::club_offset),
                          json::optional("club_height", &ClubData::club_height)};
    }
    friend bool operator==(const ClubData&, const ClubData&) = default;
};

// Golfer-relative offsets of the impact point from the face centre (never mirrored).
struct FaceImpact {
    std::optional<Distance> lateral;
    std::optional<Distance> vertical;

    static constexpr std::string_view json_name = "struct FaceImpact";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("lateral", &FaceImpact::lateral),
                          json::optional("vertical", &FaceImpact::vertical)};
    }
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
