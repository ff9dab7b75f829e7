#pragma once
// The club-side result of a shot and the two lists of PRC points sent with it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kestrum/src/bytes.hpp"
#include "kestrum/src/error.hpp"

namespace kestrum::protocol {

// 0xED: club speeds in metres per second, angles in degrees, offset and height in metres.
struct ClubResult {
    std::uint8_t num_club_prc_points = 0;
    std::int32_t flags = 0;
    double pre_club_speed = 0;
    double post_club_speed = 0;
    double strike_direction = 0;
    double attack_angle = 0;
    double face_angle = 0;
    double dynamic_loft = 0;
    double smash_factor = 0;
    double dispersion_correction = 0;
    double swing_plane_horizontal = 0;
    double swing_plane_vertical = 0;
    double club_azimuth = 0;
    double club_elevation = 0;
    double club_offset = 0;
    double club_height = 0;
    std::int32_t poly_scale = 0;
    std::array<std::array<double, 3>, 12> poly_coeffs{};
    double pre_impact_time = 0;
    double post_impact_time = 0;
    double club_to_ball_time = 0;

    static tl::expected<ClubResult, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const ClubResult&, const ClubResult&) = default;
};

using Peaks = std::array<double, 6>;

// One point of a PrcData list (60 bytes on the wire).
struct PrcPoint {
    std::int16_t index = 0;
    std::int16_t peak = 0;
    std::int32_t snr = 0;
    std::int16_t buf_idx = 0;
    std::uint8_t flags = 0;
    std::int32_t time = 0;
    double n = 0;
    double az = 0;
    double el = 0;
    double vel = 0;
    double dist = 0;
    std::int32_t sync_idx = 0;
    std::int32_t sync_buf = 0;
    double az1 = 0;
    double az2 = 0;
    double az3 = 0;
    double el1 = 0;
    double el2 = 0;
    Peaks pk{};

    std::string debug() const;
    friend bool operator==(const PrcPoint&, const PrcPoint&) = default;
};

// 0xEC: a numbered list of PRC points.
struct PrcData {
    std::int16_t sequence = 0;
    std::vector<PrcPoint> points;

    static tl::expected<PrcData, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const PrcData&, const PrcData&) = default;
};

// One point of a ClubPrc list (76 bytes on the wire).
struct ClubPrcPoint {
    std::int16_t index = 0;
    std::int16_t buf_ofs = 0;
    std::int16_t peak = 0;
    std::int32_t snr = 0;
    std::int16_t buf_idx = 0;
    std::int32_t time = 0;
    double n = 0;
    double az = 0;
    double el = 0;
    double vel = 0;
    double vel2 = 0;
    double dist = 0;
    double f30 = 0;
    double f33 = 0;
    std::uint8_t version = 0;
    std::int32_t f39 = 0;
    std::int32_t f42 = 0;
    double f45 = 0;
    double az1 = 0;
    double az2 = 0;
    double az3 = 0;
    double el1 = 0;
    double el2 = 0;
    Peaks pk{};

    std::string debug() const;
    friend bool operator==(const ClubPrcPoint&, const ClubPrcPoint&) = default;
};

// 0xEE: the club's PRC points; never fails.
struct ClubPrc {
    std::vector<ClubPrcPoint> points;

    static ClubPrc decode(ByteView payload);
    // The request payload for one club point (offered, never sent by the program).
    static Bytes encode_request(std::int16_t index);
    std::string debug() const;
    friend bool operator==(const ClubPrc&, const ClubPrc&) = default;
};

}  // namespace kestrum::protocol
