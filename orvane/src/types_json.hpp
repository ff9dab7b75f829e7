/*
 * Maps the shot key, ball, club and impact records to JSON objects, one list of key and member
 * pairs per record. The message descriptions nest these records inside events. Lengths and speeds
 * go through the codec for units and appear as strings such as "180.5m", while plain numbers stay
 * numbers. An unset optional field is left out on writing.
 */
#pragma once
// The JSON form of the shot records: objects of the fields they hold.

#include <string_view>
#include <tuple>

#include "json/src/record.hpp"
#include "orvane/src/types.hpp"
#include "orvane/src/units_json.hpp"

template <>
struct json::RecordFields<orvane::types::ShotKey> {
    static constexpr std::string_view name = "struct ShotKey";
    static constexpr auto fields() {
        using R = orvane::types::ShotKey;
        // Both parts are required, and their order gives the array form: ["a",1] reads as shot_id
        // "a" and shot_number 1. The number is unsigned 32-bit, so -1 is refused.
        return std::tuple{json::required("shot_id", &R::shot_id),
                          json::required("shot_number", &R::shot_number)};
    }
};

template <>
struct json::RecordFields<orvane::types::BallFlight> {
    static constexpr std::string_view name = "struct BallFlight";
    static constexpr auto fields() {
        using R = orvane::types::BallFlight;
        // The spin fields are 32-bit integers, so 3200 is accepted but 3200.0 is an error.
        return std::tuple{json::optional("launch_speed", &R::launch_speed),
                          json::optional("launch_azimuth", &R::launch_azimuth),
                          json::optional("launch_elevation", &R::launch_elevation),
                          json::optional("carry_distance", &R::carry_distance),
                          json::optional("total_distance", &R::total_distance),
                          json::optional("roll_distance", &R::roll_distance),
                          json::optional("max_height", &R::max_height),
                          json::optional("flight_time", &R::flight_time),
                          json::optional("backspin_rpm", &R::backspin_rpm),
                          json::optional("sidespin_rpm", &R::sidespin_rpm)};
    }
};

template <>
struct json::RecordFields<orvane::types::ClubData> {
    static constexpr std::string_view name = "struct ClubData";
    static constexpr auto fields() {
        using R = orvane::types::ClubData;
        // Each field is optional, so {} is a complete record and is written back as {}. Null in
        // place of the whole object fails with "expected struct ClubData".
        return std::tuple{json::optional("club_speed", &R::club_speed),
                          json::optional("club_speed_post", &R::club_speed_post),
                          json::optional("path", &R::path),
                          json::optional("attack_angle", &R::attack_angle),
                          json::optional("face_angle", &R::face_angle),
                          json::optional("dynamic_loft", &R::dynamic_loft),
                          json::optional("smash_factor", &R::smash_factor),
                          json::optional("swing_plane_horizontal", &R::swing_plane_horizontal),
                          json::optional("swing_plane_vertical", &R::swing_plane_vertical),
                          json::optional("club_offset", &R::club_offset),
                          json::optional("club_height", &R::club_height)};
    }
};

template <>
struct json::RecordFields<orvane::types::FaceImpact> {
    static constexpr std::string_view name = "struct FaceImpact";
    static constexpr auto fields() {
        using R = orvane::types::FaceImpact;
        // Signs survive the round trip, as in "lateral":"-6.5mm".
        return std::tuple{json::optional("lateral", &R::lateral),
                          json::optional("vertical", &R::vertical)};
    }
};
