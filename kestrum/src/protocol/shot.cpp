/*
 * Decodes the shot records from fixed byte offsets into typed fields, and prints them for
 * debugging. Most records first pass need() with the length their last field requires, and the
 * lambda that reads the offsets runs only if that succeeds. Integers are turned into physical
 * values by fixed divisors, while polynomial coefficients and profile speeds use a divisor carried
 * in the same payload, which must be read before them. The speed profile and the shot text have no
 * error result. Decoders keep no state, so records can be decoded in any order.
 */
#include "kestrum/src/protocol/shot.hpp"

#include "kestrum/src/codec.hpp"
#include "kestrum/src/debug.hpp"
#include "kestrum/src/text.hpp"

namespace kestrum::protocol {

namespace {

// Reads three consecutive 3-byte integers, nine bytes in all, and divides each by the same scale.
// With at = 7 the components come from 7, 10 and 13, so the next field starts at 16.
Vec3 vec3(const PayloadReader& r, std::size_t at, double scale) {
    return {r.i24_div(at, scale), r.i24_div(at + 3, scale), r.i24_div(at + 6, scale)};
}

// Reads five consecutive 3-byte coefficients, 15 bytes in all. The caller must pass a nonzero
// divisor; both callers replace a zero scale with 1 first.
Poly5 poly5(const PayloadReader& r, std::size_t at, double divisor) {
    Poly5 p{};
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = r.i24_div(at + 3 * k, divisor);
    return p;
}

}  // namespace

// Control bytes are trimmed while the payload is still raw, before it is converted to text.
ShotText ShotText::decode(ByteView payload) { return ShotText{lossy_text(trim_controls(payload))}; }

std::string ShotText::debug() const { return debug::Struct("ShotText").field("text", text).finish(); }

tl::expected<FlightResult, WireError> FlightResult::decode(ByteView payload) {
    // 157 is where the last read ends: poly_z starts at 142 and takes 5 * 3 = 15 bytes. Reading a
    // field further on means raising this number too.
    return need(payload, 157, "FlightResult").map([](const PayloadReader& r) {
        FlightResult f;
        // Fields start at byte 1; byte 0 is not kept.
        f.total = r.i24(1);
        f.track_time = r.i24_div(4, 1000);
        f.start_position = vec3(r, 7, 1000);
        // A divisor of 1000 keeps three decimals: a raw 45720 becomes 45.72 metres per second.
        f.launch_speed = r.i24_div(16, 1000);
        f.launch_azimuth = r.i24_div(19, 1000);
        f.launch_elevation = r.i24_div(22, 1000);
        f.carry_distance = r.i24_div(25, 1000);
        f.flight_time = r.i24_div(28, 1000);
        f.max_height = r.i24_div(31, 1000);
        f.landing_position = vec3(r, 34, 1000);
        // Spins are already whole revolutions per minute, so they are stored undivided, unlike the
        // fields around them.
        f.backspin_rpm = r.i24(43);
        f.sidespin_rpm = r.i24(46);
        f.riflespin_rpm = r.i24(49);
        f.landing_spin_rpm = {r.i24(52), r.i24(55), r.i24(58)};
        f.landing_velocity = vec3(r, 61, 1000);
        f.total_distance = r.i24_div(70, 1000);
        f.roll_distance = r.i24_div(73, 1000);
        f.final_position = vec3(r, 76, 1000);
        f.clubhead_speed = r.i24_div(85, 1000);
        f.club_strike_direction = r.i24_div(88, 1000);
        f.club_attack_angle = r.i24_div(91, 1000);
        f.clubhead_speed_post = r.i24_div(94, 1000);
        f.club_swing_plane_tilt = r.i24_div(97, 1000);
        f.club_swing_plane_rotation = r.i24_div(100, 1000);
        f.club_effective_loft = r.i24_div(103, 1000);
        f.club_face_angle = r.i24_div(106, 1000);
        // Stored as received, even when zero; the replacement divisor below affects the
        // coefficients only.
        f.poly_scale = r.i24(109);
        // A zero scale means unscaled; a negative one divides as it is.
        const double d = f.poly_scale != 0 ? static_cast<double>(f.poly_scale) : 1.0;
        // The three curves lie back to back at 112, 127 and 142 and share one divisor. With a
        // scale of 1000, a raw 2500 becomes 2.5; with a scale of 0 it stays 2500.
        f.poly_x = poly5(r, 112, d);
        f.poly_y = poly5(r, 127, d);
        f.poly_z = poly5(r, 142, d);
        return f;
    });
}

// Lists the fields by hand in declaration order, so a field added to the struct stays out of the
// output until it is added here as well.
std::string FlightResult::debug() const {
    return debug::Struct("FlightResult")
        .field("total", total)
        .field("track_time", track_time)
        .field("start_position", start_position)
        .field("launch_speed", launch_speed)
        .field("launch_azimuth", launch_azimuth)
        .field("launch_elevation", launch_elevation)
        .field("carry_distance", carry_distance)
        .field("flight_time", flight_time)
        .field("max_height", max_height)
        .field("landing_position", landing_position)
        .field("backspin_rpm", backspin_rpm)
        .field("sidespin_rpm", sidespin_rpm)
        .field("riflespin_rpm", riflespin_rpm)
        .field("landing_spin_rpm", landing_spin_rpm)
        .field("landing_velocity", landing_velocity)
        .field("total_distance", total_distance)
        .field("roll_distance", roll_distance)
        .field("final_position", final_position)
        .field("clubhead_speed", clubhead_speed)
        .field("club_strike_direction", club_strike_direction)
        .field("club_attack_angle", club_attack_angle)
        .field("clubhead_speed_post", clubhead_speed_post)
        .field("club_swing_plane_tilt", club_swing_plane_tilt)
        .field("club_swing_plane_rotation", club_swing_plane_rotation)
        .field("club_effective_loft", club_effective_loft)
        .field("club_face_angle", club_face_angle)
        .field("poly_scale", poly_scale)
        .field("poly_x", poly_x)
        .field("poly_y", poly_y)
        .field("poly_z", poly_z)
        .finish();
}

tl::expected<FlightResultV1, WireError> FlightResultV1::decode(ByteView payload) {
    // The last curve starts at 79 and takes 15 bytes, which gives 94.
    return need(payload, 94, "FlightResultV1").map([](const PayloadReader& r) {
        FlightResultV1 f;
        f.total = r.i24(1);
        f.club_velocity = r.i24_div(4, 1000);
        f.ball_velocity = r.i24_div(7, 1000);
        f.flight_time = r.i24_div(10, 1000);
        f.distance = r.i24_div(13, 1000);
        f.height = r.i24_div(16, 1000);
        f.lateral = r.i24_div(19, 1000);
        f.elevation = r.i24_div(22, 1000);
        f.azimuth = r.i24_div(25, 1000);
        f.tracked_time = r.i24_div(28, 1000);
        // Drag has a finer divisor than its neighbours: a raw 1500 becomes 0.0015, where 1000
        // would give 1.5.
        f.drag = r.i24_div(31, 1000000);
        f.backspin_rpm = r.i24(34);
        f.sidespin_rpm = r.i24(37);
        f.acceleration = r.i24_div(40, 1000);
        f.club_strike_direction = r.i24_div(43, 1000);
        f.poly_scale = r.i24(46);
        // Unlike FlightResult, zero and negative scales both divide by 1 here.
        const double d = static_cast<double>(std::max(f.poly_scale, 1));
        // A scale of -4 divides by 1 here but by -4 in FlightResult, so the two divisor rules
        // cannot be merged without changing results.
        f.poly_x = poly5(r, 49, d);
        f.poly_y = poly5(r, 64, d);
        f.poly_z = poly5(r, 79, d);
        return f;
    });
}

std::string FlightResultV1::debug() const {
    return debug::Struct("FlightResultV1")
        .field("total", total)
        .field("club_velocity", club_velocity)
        .field("ball_velocity", ball_velocity)
        .field("flight_time", flight_time)
        .field("distance", distance)
        .field("height", height)
        .field("lateral", lateral)
        .field("elevation", elevation)
        .field("azimuth", azimuth)
        .field("tracked_time", tracked_time)
        .field("drag", drag)
        .field("backspin_rpm", backspin_rpm)
        .field("sidespin_rpm", sidespin_rpm)
        .field("acceleration", acceleration)
        .field("club_strike_direction", club_strike_direction)
        .field("poly_scale", poly_scale)
        .field("poly_x", poly_x)
        .field("poly_y", poly_y)
        .field("poly_z", poly_z)
        .finish();
}

std::string AntennaElement::debug() const {
    return debug::Struct("AntennaElement").field("spin_rpm", spin_rpm).field("peak", peak).field("snr", snr).finish();
}

tl::expected<SpinResult, WireError> SpinResult::decode(ByteView payload) {
    // pll_spin at 136 is the last field and takes two bytes, hence 138.
    return need(payload, 138, "SpinResult").map([](const PayloadReader& r) {
        SpinResult s;
        s.version = r.u8(0);
        for (std::size_t row = 0; row < 5; ++row) {
            for (std::size_t e = 0; e < 3; ++e) {
                // Each element takes 7 bytes and each row 3 * 7 = 21, after the version byte. Row
                // 2, element 1 starts at 1 + 42 + 7 = 50; the last element starts at 99 and ends
                // just before 106, where the single fields begin.
                const std::size_t at = 1 + 21 * row + 7 * e;
                // Within an element, spin takes bytes 0 and 1, peak bytes 2 to 4 in thousandths,
                // and snr bytes 5 and 6.
                s.antenna_data[row][e] = AntennaElement{r.i16(at), r.i24_div(at + 2, 1000), r.i16(at + 5)};
            }
        }
        s.pm_spin_raw = r.i16(106);
        s.pm_spin_final = r.i16(108);
        s.pm_spin_confidence = r.i16(110);
        s.lift_spin = r.i16(112);
        s.spin_validate_expected = r.i16(114);
        s.spin_validate_low = r.i16(116);
        s.spin_validate_high = r.i16(118);
        s.spin_validate_scaling = r.i16(120);
        s.spin_method = r.u8(122);
        s.spin_flags = r.i24(123);
        s.launch_spin = r.i16(126);
        s.am_spin = r.i16(128);
        s.pm_spin = r.i16(130);
        // Sent in tenths: a raw -125 becomes -12.5. The neighbouring spins are stored undivided.
        s.spin_axis = r.i16_div(132, 10);
        s.aod_spin = r.i16(134);
        s.pll_spin = r.i16(136);
        return s;
    });
}

std::string SpinResult::debug() const {
    return debug::Struct("SpinResult")
        .field("version", version)
        .field("antenna_data", antenna_data)
        .field("pm_spin_raw", pm_spin_raw)
        .field("pm_spin_final", pm_spin_final)
        .field("pm_spin_confidence", pm_spin_confidence)
        .field("lift_spin", lift_spin)
        .field("spin_validate_expected", spin_validate_expected)
        .field("spin_validate_low", spin_validate_low)
        .field("spin_validate_high", spin_validate_high)
        .field("spin_validate_scaling", spin_validate_scaling)
        .field("spin_method", spin_method)
        .field("spin_flags", spin_flags)
        .field("launch_spin", launch_spin)
        .field("am_spin", am_spin)
        .field("pm_spin", pm_spin)
        .field("spin_axis", spin_axis)
        .field("aod_spin", aod_spin)
        .field("pll_spin", pll_spin)
        .finish();
}

// Handles two shapes of payload: below 12 bytes only flags is filled and the other members keep
// their zero or empty defaults; from 12 bytes on, the header is followed by as many 2-byte speeds
// as fit.
SpeedProfile SpeedProfile::decode(ByteView payload) {
    const PayloadReader r(payload);
    SpeedProfile p;
    p.flags = r.u8(1);
    // Must come before the subtraction below: sizes are unsigned, so 12 taken from a smaller size
    // would wrap to a huge count.
    if (payload.size() < 12) return p;
    p.num_pre = r.u8(2);
    p.num_post = r.u8(3);
    p.scale_factor = r.i24(4);
    p.time_interval = r.f40(7);
    // Zero is replaced by 1 to avoid dividing by zero, while a negative scale is used as it is and
    // flips the sign of the speeds.
    const double s = p.scale_factor != 0 ? static_cast<double>(p.scale_factor) : 1.0;
    // The count comes from the payload length, not from num_pre and num_post. With 17 bytes, (17 -
    // 12) / 2 = 2 speeds are read at 12 and 14, and the odd last byte is ignored; exactly 12 bytes
    // give an empty list.
    const std::size_t n = (payload.size() - 12) / 2;
    p.speeds.reserve(n);
    for (std::size_t k = 0; k < n; ++k) p.speeds.push_back(r.i16_div(12 + 2 * k, s));
    return p;
}

std::string SpeedProfile::debug() const {
    return debug::Struct("SpeedProfile")
        .field("flags", flags)
        .field("num_pre", num_pre)
        .field("num_post", num_post)
        .field("scale_factor", scale_factor)
        .field("time_interval", time_interval)
        .field("speeds", speeds)
        .finish();
}

tl::expected<TrackingStatus, WireError> TrackingStatus::decode(ByteView payload) {
    // 82 covers the 2-byte track_measure4 at 80, the last field read.
    return need(payload, 82, "TrackingStatus").map([](const PayloadReader& r) {
        TrackingStatus t;
        t.state = r.u8(1);
        t.flags = r.u8(2);
        // The offsets have gaps, such as bytes 3 to 21, whose contents are not kept; a field's
        // position cannot be worked out from the one before it.
        t.pre_trig_buf_start = r.u24(22);
        t.club_impact_idx = r.u24(25);
        t.trigger_idx = r.u24(28);
        t.radar_cal1 = r.u24(32);
        t.radar_cal2 = r.u24(35);
        t.radar_cal_avr = r.u16(38);
        t.processing_iteration = r.u8(47);
        t.result_quality = r.u8(48);
        t.detection_subtype = r.u8(51);
        t.prc_tracking_count = r.u8(54);
        t.radar_measurement = r.u16(56);
        t.trigger_flags = r.u8(59);
        t.event_counter = r.u16(62);
        // The baseline and the three measures after it are read as signed, unlike the indexes and
        // calibration values above, so they can be negative.
        t.radar_baseline = r.i24(67);
        t.track_measure = {r.i24(70), r.i24(73), r.i24(76)};
        t.track_measure4 = r.u16(80);
        return t;
    });
}

std::string TrackingStatus::debug() const {
    return debug::Struct("TrackingStatus")
        .field("state", state)
        .field("flags", flags)
        .field("pre_trig_buf_start", pre_trig_buf_start)
        .field("club_impact_idx", club_impact_idx)
        .field("trigger_idx", trigger_idx)
        .field("radar_cal1", radar_cal1)
        .field("radar_cal2", radar_cal2)
        .field("radar_cal_avr", radar_cal_avr)
        .field("processing_iteration", processing_iteration)
        .field("result_quality", result_quality)
        .field("detection_subtype", detection_subtype)
        .field("prc_tracking_count", prc_tracking_count)
        .field("radar_measurement", radar_measurement)
        .field("trigger_flags", trigger_flags)
        .field("event_counter", event_counter)
        .field("radar_baseline", radar_baseline)
        .field("track_measure", track_measure)
        .field("track_measure4", track_measure4)
        .finish();
}

}  // namespace kestrum::protocol
