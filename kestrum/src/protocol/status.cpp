/*
 * Turns the processors' status payloads into plain records and renders those records as debug
 * text. The AVR and DSP decoders first ask need() for a minimum length and only then read fields
 * at fixed offsets, so a short payload comes back as a WireError and not as a half-filled record.
 * DspStatus picks one of the two DSP forms by the first byte and wraps the result in its variant.
 * Text has no failing path.
 */
#include "kestrum/src/protocol/status.hpp"

#include "kestrum/src/codec.hpp"
#include "kestrum/src/debug.hpp"
#include "kestrum/src/text.hpp"

namespace kestrum::protocol {

std::string StatusPoll::debug() const { return debug::Struct("StatusPoll").field("pi_mode", pi_mode).finish(); }

tl::expected<AvrStatus, WireError> AvrStatus::decode(ByteView payload) {
    // The minimum comes from the last field: roll starts at offset 20 and takes five bytes, so it
    // ends at 25. A longer payload is accepted and its tail ignored.
    return need(payload, 25, "AvrStatus").map([](const PayloadReader& r) {
        AvrStatus s;
        s.version = r.u8(0);
        s.state = r.u8(1);
        s.hw_id_hi = r.u8(2);
        s.hw_id_lo = r.u8(5);
        s.full_app_id = r.i24(8);
        s.temperature = r.f40(10);
        s.tilt = r.f40(15);
        s.roll = r.f40(20);
        return s;
    });
}

std::string AvrStatus::debug() const {
    return debug::Struct("AvrStatus")
        .field("version", version)
        .field("state", state)
        .field("hw_id_hi", hw_id_hi)
        .field("hw_id_lo", hw_id_lo)
        .field("full_app_id", full_app_id)
        .field("temperature", temperature)
        .field("tilt", tilt)
        .field("roll", roll)
        .finish();
}

tl::expected<DspStatus46, WireError> DspStatus46::decode(ByteView payload) {
    return need(payload, 2, "DspStatus").map([&](const PayloadReader& r) {
        // The whole payload is copied, so its first two bytes repeat version and state, and the
        // record does not depend on the caller's buffer.
        return DspStatus46{r.u8(0), r.u8(1), Bytes(payload.begin(), payload.end())};
    });
}

std::string DspStatus46::debug() const {
    return "DspStatus46 { version: 0x" + debug::hex(&version, 1) + ", state: 0x" + debug::hex(&state, 1) +
           ", len: " + std::to_string(payload.size()) + ", payload: " + debug::hex(payload.data(), payload.size(), " ") +
           " }";
}

tl::expected<DspStatus80, WireError> DspStatus80::decode(ByteView payload) {
    // The highest offset read is the flag at 63, hence 64 bytes. Byte 0 is neither stored nor
    // checked here; DspStatus::decode has already matched it to 0x80.
    return need(payload, 64, "DspStatus80").map([](const PayloadReader& r) {
        DspStatus80 s;
        s.state = r.u8(1);
        s.input_voltage_usb = r.i16(4);
        s.system_voltage = r.i16(8);
        s.battery_current = r.i16(18);
        s.temperature_raw = r.i16(40);
        s.battery_voltage = r.i16(53);
        s.battery_voltage_2 = r.i16(57);
        s.power_level = r.i16(61);
        s.external_power = r.flag(63);
        return s;
    });
}

std::string DspStatus80::debug() const {
    return debug::Struct("DspStatus80")
        .field("state", state)
        .field("input_voltage_usb", input_voltage_usb)
        .field("system_voltage", system_voltage)
        .field("battery_current", battery_current)
        .field("temperature_raw", temperature_raw)
        .field("battery_voltage", battery_voltage)
        .field("battery_voltage_2", battery_voltage_2)
        .field("power_level", power_level)
        .field("external_power", external_power)
        .finish();
}

std::uint8_t DspStatus::state() const {
    // One generic lambda serves both forms because each has a state member of the same type; a
    // further form would need one too.
    return std::visit([](const auto& f) { return f.state; }, form);
}

tl::expected<DspStatus, WireError> DspStatus::decode(ByteView payload) {
    // Too short for either form names the record as a whole, whatever its first byte.
    if (payload.size() < 2) return tl::unexpected(WireError::payload_too_short("DspStatus", 2, payload.size()));
    // The first byte alone decides. A payload of 10 bytes starting with 0x80 fails as a
    // DspStatus80 and does not fall back to the short form. The size check above also makes
    // reading payload[0] valid.
    if (payload[0] == 0x80) return DspStatus80::decode(payload).map([](DspStatus80 s) { return DspStatus{s}; });
    return DspStatus46::decode(payload).map([](DspStatus46 s) { return DspStatus{std::move(s)}; });
}

std::string DspStatus::debug() const {
    if (const auto* s = std::get_if<DspStatus46>(&form)) return debug::tuple("V46", s->debug());
    // With the short form ruled out, the variant can only hold DspStatus80. A third alternative
    // would make this std::get throw.
    return debug::tuple("V80", std::get<DspStatus80>(form).debug());
}

std::string PiStatus::debug() const { return debug::Struct("PiStatus").field("payload", payload).finish(); }

Text Text::decode(ByteView payload) { return Text{lossy_text(trim_controls(payload))}; }

std::string Text::debug() const { return debug::Struct("Text").field("text", text).finish(); }

}  // namespace kestrum::protocol
