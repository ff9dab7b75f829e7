/*
 * Turns handshake payloads into small value records and back, and renders those records as debug
 * text. Fixed-layout records pass through need(), and the mapping lambda runs only when that
 * length check succeeds, so a failure reaches the caller as a WireError. The text records have no
 * error path: a short payload simply yields less text. No state is shared between calls.
 */
#include "kestrum/src/protocol/handshake.hpp"

#include "kestrum/src/codec.hpp"
#include "kestrum/src/debug.hpp"
#include "kestrum/src/text.hpp"

namespace kestrum::protocol {

tl::expected<DspQueryResp, WireError> DspQueryResp::decode(ByteView payload) {
    return need(payload, 3, "DspQueryResp").map([](const PayloadReader& r) {
        return DspQueryResp{r.u8(0), r.u8(1), r.u8(2)};
    });
}

std::string DspQueryResp::debug() const {
    return debug::Struct("DspQueryResp").field("version", version).field("dsp_type", dsp_type).field("pcb", pcb).finish();
}

DevInfoResp DevInfoResp::decode(ByteView payload) {
    // Three 16-byte slots starting at 27 end at 75, so a 75-byte payload still starts at 27, while
    // 76 bytes or more start at 28.
    const std::size_t start = payload.size() > 75 ? 28 : 27;
    std::string text;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t at = start + 16 * k;
        // Only whole slots are read. With 60 bytes, slots end at 43 and 59, and the third, which
        // would end at 75, is dropped.
        if (payload.size() < at + 16) break;
        const std::string part = lossy_text(up_to_nul(payload.subspan(at, 16)));
        // Skipping before the separator is added keeps an empty slot from leaving a double space.
        if (part.empty()) continue;
        if (!text.empty()) text += ' ';
        text += part;
    }
    return {std::move(text)};
}

std::string DevInfoResp::debug() const { return debug::Struct("DevInfoResp").field("text", text).finish(); }

std::string ProdInfoReq::debug() const { return debug::Struct("ProdInfoReq").field("sub_query", sub_query).finish(); }

ProdInfoResp ProdInfoResp::decode(ByteView payload) { return {lossy_text(up_to_nul(payload))}; }

std::string ProdInfoResp::debug() const { return debug::Struct("ProdInfoResp").field("text", text).finish(); }

std::string NetConfigReq::debug() const {
    return debug::Struct("NetConfigReq").field("query_password", query_password).finish();
}

NetConfigResp NetConfigResp::decode(ByteView payload) {
    // Positional: the network name, then the password after one NUL. An empty name keeps its
    // place, so the password is never taken for the name.
    std::string ssid, password;
    // Each slot must be complete to be read: 21 + 16 = 37 here, and 37 + 16 = 53 for the password.
    if (payload.size() >= 37) ssid = lossy_text(up_to_nul(payload.subspan(21, 16)));
    if (payload.size() >= 53) password = lossy_text(up_to_nul(payload.subspan(37, 16)));
    // Without a password the text holds no NUL at all; with one, an empty name gives a text that
    // begins with the NUL.
    if (password.empty()) return {std::move(ssid)};
    return {ssid + '\0' + password};
}

std::string NetConfigResp::debug() const { return debug::Struct("NetConfigResp").raw("text", std::string(kSecretMask)).finish(); }

std::string CalParamResp::debug() const { return debug::Struct("CalParamResp").field("payload", payload).finish(); }

tl::expected<CalDataReq, WireError> CalDataReq::decode(ByteView payload) {
    return need(payload, 4, "CalDataReq").map([&](const PayloadReader& r) {
        // The payload is kept whole, the four checked bytes included, so sub_cmd duplicates
        // payload[3].
        return CalDataReq{r.u8(3), Bytes(payload.begin(), payload.end())};
    });
}

std::string CalDataReq::debug() const {
    return debug::Struct("CalDataReq").field("sub_cmd", sub_cmd).field("payload", payload).finish();
}

std::string CalDataResp::debug() const { return debug::Struct("CalDataResp").field("payload", payload).finish(); }

Bytes TimeSync::encode() const {
    // Two lead bytes place epoch at 2, session at 6 and tail at 7, the offsets decode() uses;
    // decode() does not examine the lead bytes.
    Bytes out{0x08, 0x00};
    write_int32(out, static_cast<std::int32_t>(epoch));
    out.push_back(session);
    // Low byte first: a tail of 0x1234 goes out as 34 12.
    out.push_back(static_cast<std::uint8_t>(tail));
    out.push_back(static_cast<std::uint8_t>(tail >> 8));
    return out;
}

tl::expected<TimeSync, WireError> TimeSync::decode(ByteView payload) {
    return need(payload, 9, "TimeSync").map([](const PayloadReader& r) {
        // The shift binds tighter than the OR, so bytes 34 12 give 0x34 | 0x1200 = 0x1234.
        return TimeSync{r.u32(2), r.u8(6), static_cast<std::uint16_t>(r.u8(7) | r.u8(8) << 8)};
    });
}

std::string TimeSync::debug() const {
    return debug::Struct("TimeSync").field("epoch", epoch).field("session", session).field("tail", tail).finish();
}

std::string DeviceGen::to_string() const {
    switch (byte) {
        case 0x80: return "Mevo+ (0x80)";
        case 0xC0: return "Mevo Gen2 (0xC0)";
        default: return "Unknown (0x" + debug::hex(&byte, 1) + ")";
    }
}

}  // namespace kestrum::protocol
