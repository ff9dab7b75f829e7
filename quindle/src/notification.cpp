/*
 * Decodes one frame of bytes into a typed value. parse picks the kind from byte 0 and, for family
 * 0x11, byte 1, checks the minimum length and only then reads the fields. The fixed-layout readers
 * index the frame without checks of their own, so a new one needs its length check in parse first.
 * The club reader instead tests each value's position and leaves out what the frame does not
 * reach.
 */
#include "quindle/src/notification.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quindle::protocol {
namespace {

using Frame = std::span<const std::uint8_t>;

// Joins the bytes low first, then reads them as two's complement: 0x9C 0xFF is 0xFF9C, which gives
// -100.
std::int16_t i16(Frame f, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8)));
}
std::uint16_t u16(Frame f, std::size_t at) { return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8)); }
double hundredths(Frame f, std::size_t at) { return static_cast<double>(i16(f, at)) / 100.0; }

// Reads up to byte 16, hence the minimum of 17 in parse.
Sensor sensor(Frame f) {
    Sensor s;
    // Both 1 and 2 set this flag, while the next one accepts 1 alone.
    s.flag_a = f[3] == 1 || f[3] == 2;
    s.flag_b = f[4] == 1;
    std::copy_n(f.begin() + 5, 8, s.block_a.begin());
    std::copy_n(f.begin() + 13, 4, s.block_b.begin());
    return s;
}

BallMetrics ball(Frame f) {
    BallMetrics b;
    b.aux_byte = f[2];
    b.speed_mps = hundredths(f, 3);
    b.vla_deg = hundredths(f, 5);
    b.hla_deg = hundredths(f, 7);
    // Unsigned, unlike the two spin components below: 0x9C40 is 40000 here but would be -25536 as
    // a signed value.
    b.spin_rpm = u16(f, 9);
    b.aux_value = hundredths(f, 11);
    b.back_spin_rpm = i16(f, 13);
    b.side_spin_rpm = i16(f, 15);
    return b;
}

ClubMetrics club(Frame f) {
    ClubMetrics c;
    c.present_bits = f[2];
    // The order is that of the wire: entry k belongs to bit k of the mask and to the two bytes at
    // 3 + 2k, so entry 5 is read from byte 13.
    std::optional<double>* fields[8] = {&c.path_deg,           &c.face_angle_deg,       &c.attack_angle_deg,
                                        &c.dynamic_loft_deg,   &c.impact_horizontal_mm, &c.impact_vertical_mm,
                                        &c.club_speed_mps,     &c.smash_factor};
    for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t at = 3 + 2 * k;
        // A shorter frame ends the list early: with 10 bytes, entries 0 to 2 fit, and entry 3
        // would need bytes 9 and 10.
        if (at + 2 > f.size()) break;
        // An absent value still occupies its two bytes, so the later positions do not shift.
        if ((c.present_bits >> k & 1) == 0) continue;
        // Must come before the conversion, which would turn 0xFFFF into -0.01.
        if (u16(f, at) == 0xFFFF) continue;  // the device's "no value"
        *fields[k] = hundredths(f, at);
    }
    return c;
}

std::uint64_t big_endian_u64(Frame f, std::size_t at) {
    std::uint64_t v = 0;
    // The shift binds tighter than the or: each step moves the value up a byte and appends the
    // next, so final bytes 0x01 0x02 after zeros give 258.
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | f[at + i];
    return v;
}

}  // namespace

DeviceState DeviceState::from_byte(std::uint8_t b) {
    // The cast relies on the enumerators standing in wire order from 0 to 6. Byte 7 equals
    // Unknown's own number but takes the path below, which keeps the byte.
    if (b <= 6) return {static_cast<Kind>(b), 0};
    return {Kind::Unknown, b};
}

std::string DeviceState::debug() const {
    switch (kind) {
        case Kind::None: return "None";
        case Kind::Idle: return "Idle";
        case Kind::Init: return "Init";
        case Kind::Detect: return "Detect";
        case Kind::Ready: return "Ready";
        case Kind::Shot: return "Shot";
        case Kind::Done: return "Done";
        case Kind::Unknown: return fmt::format("Unknown({})", unknown_byte);
    }
    return "None";
}

ChargingState charging_state_from_byte(std::uint8_t b) {
    // 4 is NoBattery, the last defined state; larger bytes become Unknown and are not kept.
    return b <= 4 ? static_cast<ChargingState>(b) : ChargingState::Unknown;
}

std::string_view debug(ChargingState s) {
    switch (s) {
        case ChargingState::NotCharging: return "NotCharging";
        case ChargingState::Discharging: return "Discharging";
        case ChargingState::Charging: return "Charging";
        case ChargingState::Full: return "Full";
        case ChargingState::NoBattery: return "NoBattery";
        case ChargingState::Unknown: return "Unknown";
    }
    return "Unknown";
}

tl::expected<Notification, error::Error> parse(Frame f) {
    using error::Error;
    // An empty frame stands for the end of the link, and must be caught before byte 0 is read.
    if (f.empty()) return tl::unexpected(Error::disconnected());
    const auto need = [&](std::string_view kind, std::size_t min) -> std::optional<Error> {
        if (f.size() < min) return Error::truncated(kind, f.size(), min);
        return std::nullopt;
    };
    switch (f[0]) {
        case 0x11: break;
        case 0x71:
            if (auto e = need("clock", 9)) return tl::unexpected(*e);
            return Clock{big_endian_u64(f, 1)};
        case 0x91:
            if (auto e = need("battery", 3)) return tl::unexpected(*e);
            return Battery{f[1], charging_state_from_byte(f[2])};
        default: return tl::unexpected(Error::unknown_family(f[0]));
    }
    if (auto e = need("notification", 2)) return tl::unexpected(*e);
    switch (f[1]) {
        case 1:
            if (auto e = need("sensor", 17)) return tl::unexpected(*e);
            return sensor(f);
        case 2:
            if (auto e = need("ball", 17)) return tl::unexpected(*e);
            return ball(f);
        case 3:
            if (auto e = need("heartbeat ack", 4)) return tl::unexpected(*e);
            return HeartbeatAck{DeviceState::from_byte(f[3])};
        case 4:
            if (auto e = need("alignment", 7)) return tl::unexpected(*e);
            return Alignment{hundredths(f, 5)};
        // Has no minimum beyond the two header bytes; a frame of just those gives an empty list.
        case 6: return Opaque{{f.begin() + 2, f.end()}};
        case 7:
            // Three bytes cover only the header and the mask, as the values may be cut short.
            if (auto e = need("club", 3)) return tl::unexpected(*e);
            return club(f);
        default: return tl::unexpected(Error::unknown_notification(f[1]));
    }
}

}  // namespace quindle::protocol
