/*
 * Converts configuration messages between typed values and payload bytes. Decoders check a minimum
 * length first and return an error if it isn't met, then read at fixed offsets; the leading byte
 * is examined only for parameter values, where it selects the number format. Encoders write the
 * same offsets their decoders read, so both sides must change together.
 */
#include "kestrum/src/protocol/config.hpp"

#include "kestrum/src/codec.hpp"
#include "kestrum/src/debug.hpp"

namespace kestrum::protocol {

tl::expected<ConfigResp, WireError> ConfigResp::decode(ByteView payload) {
    // One leading byte, which is not read, and 34 values of 2 bytes make 69.
    return need(payload, 69, "ConfigResp").map([](const PayloadReader& r) {
        ConfigResp c;
        for (std::size_t k = 0; k < c.params.size(); ++k) c.params[k] = r.i16(1 + 2 * k);
        return c;
    });
}

std::string ConfigResp::debug() const { return debug::Struct("ConfigResp").field("params", params).finish(); }

std::string ParamReadReq::debug() const { return debug::Struct("ParamReadReq").field("param_id", param_id).finish(); }

// The first byte both marks the form and counts the bytes after it: two zeros, the id and a 3-byte
// integer make 6, while a 5-byte FLOAT40 makes 8. decode() relies on this to tell the forms apart.
Bytes ParamValue::encode() const {
    Bytes out;
    if (const auto* i = std::get_if<Int24>(&value)) {
        out = {0x06, 0x00, 0x00, param_id};
        write_int24(out, i->value);
    } else {
        out = {0x08, 0x00, 0x00, param_id};
        write_float40(out, std::get<Float40>(value).value);
    }
    return out;
}

tl::expected<ParamValue, WireError> ParamValue::decode(ByteView payload) {
    // Byte 0 selects the form below, so an empty payload has to be turned away first.
    if (payload.empty()) return tl::unexpected(WireError::payload_too_short("ParamValue", 1, 0));
    switch (payload[0]) {
        case 6:
            return need(payload, 7, "ParamValue(INT24)").map([](const PayloadReader& r) {
                return ParamValue{r.u8(3), Int24{r.i24(4)}};
            });
        case 8:
            return need(payload, 9, "ParamValue(FLOAT40)").map([](const PayloadReader& r) {
                return ParamValue{r.u8(3), Float40{r.f40(4)}};
            });
        default: return tl::unexpected(WireError::unexpected_length("ParamValue", 6, payload[0]));
    }
}

std::string ParamValue::debug() const {
    // Naming the active form keeps an integer and a FLOAT40 of equal value distinguishable in the
    // output.
    const std::string v = std::holds_alternative<Int24>(value)
                              ? debug::tuple("Int24", debug::value(std::get<Int24>(value).value))
                              : debug::tuple("Float40", debug::value(std::get<Float40>(value).value));
    return debug::Struct("ParamValue").field("param_id", param_id).raw("value", v).finish();
}

std::string AvrConfigResp::debug() const { return debug::Struct("AvrConfigResp").field("payload", payload).finish(); }

std::string AvrConfigCmd::debug() const { return debug::Struct("AvrConfigCmd").field("arm", arm).finish(); }

tl::expected<ModeSet, WireError> ModeSet::decode(ByteView payload) {
    return need(payload, 3, "ModeSet").map([](const PayloadReader& r) { return ModeSet{r.u8(2)}; });
}

std::string ModeSet::debug() const { return debug::Struct("ModeSet").field("mode", mode).finish(); }

Bytes RadarCal::encode() const {
    // The range goes high byte first, and the cast keeps the low 8 bits: 2500 mm is 0x09C4 and is
    // sent as 09 C4. The height is one byte at offset 4, so it can't exceed 255 mm.
    return {0x06, static_cast<std::uint8_t>(range_mm >> 8), static_cast<std::uint8_t>(range_mm), 0x00, height_mm, 0x00, 0x00};
}

tl::expected<RadarCal, WireError> RadarCal::decode(ByteView payload) {
    return need(payload, 7, "RadarCal").map([](const PayloadReader& r) { return RadarCal{r.u16(1), r.u8(4)}; });
}

std::string RadarCal::debug() const {
    return debug::Struct("RadarCal").field("range_mm", range_mm).field("height_mm", height_mm).finish();
}

// Acknowledgement and refusal share this layout, and neither field tells them apart; the caller
// has to keep the frame's type for that.
tl::expected<ConfigAck, WireError> ConfigAck::decode(ByteView payload) {
    return need(payload, 3, "ConfigAck").map([](const PayloadReader& r) { return ConfigAck{r.u8(1), r.u8(2)}; });
}

std::string ConfigAck::debug() const {
    return debug::Struct("ConfigAck").field("bus_addr", bus_addr).field("acked_cmd", acked_cmd).finish();
}

}  // namespace kestrum::protocol
