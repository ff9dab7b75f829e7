/*
 * Decodes club-side payloads by reading fields at fixed byte offsets and turning scaled integers
 * back into doubles. The single result record has its length checked once, and its fields are then
 * read without further tests. The two point lists instead admit a record only if it lies wholly
 * inside the payload and pass its start offset to a helper, so a list cut short still yields the
 * points that arrived whole. No state is kept between calls. An encoder builds a request in the
 * layout of the club point list, and the debug methods print decoded values.
 */
#include "kestrum/src/protocol/club.hpp"

#include "kestrum/src/codec.hpp"
#include "kestrum/src/debug.hpp"

namespace kestrum::protocol {

namespace {

// Six peak values scaled by 10000 / 2^23.
Peaks peaks(const PayloadReader& r, std::size_t at) {
    Peaks p{};
    // The cast makes this floating-point arithmetic, so fractions survive: a raw 4194304 becomes
    // 5000.0. Six values of 3 bytes fill 18 bytes and close both record layouts, as 42 + 18 = 60
    // and 58 + 18 = 76.
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = static_cast<double>(r.i24(at + 3 * k)) * 10000.0 / 8388608.0;
    return p;
}

// Offsets count from `at`, the first byte of a 60-byte record, and the fields lie back to back, so
// widening one moves all that follow. No length is tested here; PrcData::decode must already have
// found room for the whole record.
PrcPoint prc_point(const PayloadReader& r, std::size_t at) {
    PrcPoint p;
    p.index = r.i16(at);
    p.peak = r.i16(at + 2);
    p.snr = r.i24(at + 4);
    p.buf_idx = r.i16(at + 7);
    p.flags = r.u8(at + 9);
    p.time = r.i24(at + 10);
    // The divisor sets the resolution of a field: a raw 250000 gives 2.5 here, while a raw 1234 in
    // `az` gives 12.34.
    p.n = r.i24_div(at + 13, 100000);
    p.az = r.i16_div(at + 16, 100);
    p.el = r.i16_div(at + 18, 100);
    p.vel = r.i24_div(at + 20, 100);
    p.dist = r.i24_div(at + 23, 1000);
    p.sync_idx = r.i24(at + 26);
    p.sync_buf = r.i24(at + 29);
    p.az1 = r.i16_div(at + 32, 100);
    p.az2 = r.i16_div(at + 34, 100);
    p.az3 = r.i16_div(at + 36, 100);
    p.el1 = r.i16_div(at + 38, 100);
    p.el2 = r.i16_div(at + 40, 100);
    p.pk = peaks(r, at + 42);
    return p;
}

// Although many names match those of prc_point, this record has `buf_ofs` and `vel2` and no flags
// byte, so the offsets differ and the helpers can't stand in for each other. ClubPrc::decode
// checks that all 76 bytes are present before calling.
ClubPrcPoint club_prc_point(const PayloadReader& r, std::size_t at) {
    ClubPrcPoint p;
    p.index = r.i16(at);
    p.buf_ofs = r.i16(at + 2);
    p.peak = r.i16(at + 4);
    p.snr = r.i24(at + 6);
    p.buf_idx = r.i16(at + 9);
    p.time = r.i24(at + 11);
    p.n = r.i24_div(at + 14, 100000);
    p.az = r.i16_div(at + 17, 100);
    p.el = r.i16_div(at + 19, 100);
    p.vel = r.i24_div(at + 21, 100);
    p.vel2 = r.i24_div(at + 24, 100);
    p.dist = r.i24_div(at + 27, 1000);
    p.f30 = r.i24_div(at + 30, 1000);
    p.f33 = r.i24_div(at + 33, 1000);
    // Bytes 36 and 37 of the record are not read: `f33` ends at 35 and `version` sits at 38.
    p.version = r.u8(at + 38);
    p.f39 = r.i24(at + 39);
    p.f42 = r.i24(at + 42);
    p.f45 = r.i24_div(at + 45, 1000);
    p.az1 = r.i16_div(at + 48, 100);
    p.az2 = r.i16_div(at + 50, 100);
    p.az3 = r.i16_div(at + 52, 100);
    p.el1 = r.i16_div(at + 54, 100);
    p.el2 = r.i16_div(at + 56, 100);
    p.pk = peaks(r, at + 58);
    return p;
}

}  // namespace

// The required 167 bytes reach exactly to the end of the last field, which starts at 164 and takes
// 3. A shorter payload gives an error rather than a partly filled result.
tl::expected<ClubResult, WireError> ClubResult::decode(ByteView payload) {
    return need(payload, 167, "ClubResult").map([](const PayloadReader& r) {
        ClubResult c;
        c.poly_scale = r.i24(47);
        // The scale has to be read before the coefficients because it is their divisor. With a
        // scale of 1000 a raw 2500 becomes 2.5; a scale of 0 leaves the coefficients as raw
        // numbers instead of dividing by zero, and `poly_scale` itself still reports 0.
        const double d = c.poly_scale != 0 ? static_cast<double>(c.poly_scale) : 1.0;
        for (std::size_t row = 0; row < 12; ++row) {
            // Each row takes 9 bytes, so the last entry starts at 50 + 99 + 6 = 155 and the table
            // ends just before `pre_impact_time` at 158.
            for (std::size_t col = 0; col < 3; ++col) c.poly_coeffs[row][col] = r.i24_div(50 + 9 * row + 3 * col, d);
        }
        c.num_club_prc_points = r.u8(1);
        c.flags = r.i24(2);
        c.pre_club_speed = r.i24_div(5, 100);
        c.post_club_speed = r.i24_div(8, 100);
        c.strike_direction = r.i24_div(11, 100);
        c.attack_angle = r.i24_div(14, 100);
        c.face_angle = r.i24_div(17, 100);
        c.dynamic_loft = r.i24_div(20, 100);
        c.smash_factor = r.i24_div(23, 1000);
        c.dispersion_correction = r.i24_div(26, 1000);
        c.swing_plane_horizontal = r.i24_div(29, 100);
        c.swing_plane_vertical = r.i24_div(32, 100);
        c.club_azimuth = r.i24_div(35, 100);
        c.club_elevation = r.i24_div(38, 100);
        c.club_offset = r.i24_div(41, 1000);
        c.club_height = r.i24_div(44, 1000);
        c.pre_impact_time = r.i24_div(158, 100);
        c.post_impact_time = r.i24_div(161, 100);
        c.club_to_ball_time = r.i24_div(164, 100);
        return c;
    });
}

// The field list is written by hand, here and in the other debug methods, so a new member appears
// in the output only once it is added to the chain.
std::string ClubResult::debug() const {
    return debug::Struct("ClubResult")
        .field("num_club_prc_points", num_club_prc_points)
        .field("flags", flags)
        .field("pre_club_speed", pre_club_speed)
        .field("post_club_speed", post_club_speed)
        .field("strike_direction", strike_direction)
        .field("attack_angle", attack_angle)
        .field("face_angle", face_angle)
        .field("dynamic_loft", dynamic_loft)
        .field("smash_factor", smash_factor)
        .field("dispersion_correction", dispersion_correction)
        .field("swing_plane_horizontal", swing_plane_horizontal)
        .field("swing_plane_vertical", swing_plane_vertical)
        .field("club_azimuth", club_azimuth)
        .field("club_elevation", club_elevation)
        .field("club_offset", club_offset)
        .field("club_height", club_height)
        .field("poly_scale", poly_scale)
        .field("poly_coeffs", poly_coeffs)
        .field("pre_impact_time", pre_impact_time)
        .field("post_impact_time", post_impact_time)
        .field("club_to_ball_time", club_to_ball_time)
        .finish();
}

std::string PrcPoint::debug() const {
    return debug::Struct("PrcPoint")
        .field("index", index)
        .field("peak", peak)
        .field("snr", snr)
        .field("buf_idx", buf_idx)
        .field("flags", flags)
        .field("time", time)
        .field("n", n)
        .field("az", az)
        .field("el", el)
        .field("vel", vel)
        .field("dist", dist)
        .field("sync_idx", sync_idx)
        .field("sync_buf", sync_buf)
        .field("az1", az1)
        .field("az2", az2)
        .field("az3", az3)
        .field("el1", el1)
        .field("el2", el2)
        .field("pk", pk)
        .finish();
}

tl::expected<PrcData, WireError> PrcData::decode(ByteView payload) {
    return need(payload, 4, "PrcData").map([&](const PayloadReader& r) {
        PrcData d;
        // Read before the length test, so a list returned without points still carries its
        // sequence number.
        d.sequence = r.i16(1);
        const std::size_t length = r.u8(0);
        // A well-formed length is 3 bytes for sequence and count plus whole 60-byte records: 3,
        // 63, 123 and so on. Another value gives an empty list, not an error.
        if (length < 3 || length % 60 != 3) return d;
        // The count and length bytes only limit the reading; the payload's own size decides
        // what is there.
        const std::size_t count = r.u8(3);
        // Point k ends at 4 + 60 * (k + 1). With a count of 3 and 124 payload bytes, the ends 64
        // and 124 fit but 184 does not, so two points are kept.
        for (std::size_t k = 0; k < count && 4 + 60 * (k + 1) <= payload.size(); ++k) {
            d.points.push_back(prc_point(r, 4 + 60 * k));
        }
        return d;
    });
}

std::string PrcData::debug() const {
    return debug::Struct("PrcData").field("sequence", sequence).field("points", points).finish();
}

std::string ClubPrcPoint::debug() const {
    return debug::Struct("ClubPrcPoint")
        .field("index", index)
        .field("buf_ofs", buf_ofs)
        .field("peak", peak)
        .field("snr", snr)
        .field("buf_idx", buf_idx)
        .field("time", time)
        .field("n", n)
        .field("az", az)
        .field("el", el)
        .field("vel", vel)
        .field("vel2", vel2)
        .field("dist", dist)
        .field("f30", f30)
        .field("f33", f33)
        .field("version", version)
        .field("f39", f39)
        .field("f42", f42)
        .field("f45", f45)
        .field("az1", az1)
        .field("az2", az2)
        .field("az3", az3)
        .field("el1", el1)
        .field("el2", el2)
        .field("pk", pk)
        .finish();
}

ClubPrc ClubPrc::decode(ByteView payload) {
    ClubPrc c;
    // The emptiness test must come first, since the next one reads byte 0. That byte gives the
    // size of the records, and less than one record means an empty list.
    if (payload.empty() || payload[0] < 76) return c;
    const PayloadReader r(payload);
    // The division drops a remainder, so 200 gives 2 records; a single byte can announce at most
    // 3.
    const std::size_t count = payload[0] / 76;
    for (std::size_t k = 0; k < count && 1 + 76 * (k + 1) <= payload.size(); ++k) {
        c.points.push_back(club_prc_point(r, 1 + 76 * k));
    }
    return c;
}

// Builds a list of one record: the size byte 0x4C is 76, the index goes where club_prc_point reads
// it, and zeros fill the rest up to 1 + 76 = 77 bytes.
Bytes ClubPrc::encode_request(std::int16_t index) {
    Bytes out{0x4C};
    write_int16(out, index);
    out.resize(77, 0);
    return out;
}

std::string ClubPrc::debug() const { return debug::Struct("ClubPrc").field("points", points).finish(); }

}  // namespace kestrum::protocol
