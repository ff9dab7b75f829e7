#pragma once
// What the handshake asks each processor: type and board, information texts, the camera
// computer's network settings, the AVR's calibration and the time synchronisation.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrum/src/bytes.hpp"
#include "kestrum/src/error.hpp"

namespace kestrum::protocol {

// Shown in place of the network settings (they hold the Wi-Fi password).
inline constexpr std::string_view kSecretMask = "<hidden>";

// 0xC8: the DSP's type and board.
struct DspQueryResp {
    std::uint8_t version = 0;
    std::uint8_t dsp_type = 0;
    std::uint8_t pcb = 0;
    static tl::expected<DspQueryResp, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const DspQueryResp&, const DspQueryResp&) = default;
};

// 0xE7: up to three 16-byte information texts, joined by spaces.
struct DevInfoResp {
    std::string text;
    static DevInfoResp decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const DevInfoResp&, const DevInfoResp&) = default;
};

// Command 0xFD: ask for one product information text.
struct ProdInfoReq {
    std::uint8_t sub_query = 0;
    Bytes encode() const { return {0x01, sub_query}; }
    std::string debug() const;
    friend bool operator==(const ProdInfoReq&, const ProdInfoReq&) = default;
};

// 0xFD: the text up to its first NUL.
struct ProdInfoResp {
    std::string text;
    static ProdInfoResp decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const ProdInfoResp&, const ProdInfoResp&) = default;
};

// Command 0xDE: ask for the network settings, with the password when query_password is set.
struct NetConfigReq {
    bool query_password = false;
    Bytes encode() const { return {0x01, static_cast<std::uint8_t>(query_password ? 0x08 : 0x00)}; }
    std::string debug() const;
    friend bool operator==(const NetConfigReq&, const NetConfigReq&) = default;
};

// 0xDE: the Wi-Fi name and (when asked) password, joined by one NUL. Its debug form shows
// only a mask.
struct NetConfigResp {
    std::string text;
    static NetConfigResp decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const NetConfigResp&, const NetConfigResp&) = default;
};

// Command 0xD0.
struct CalParamReq {
    Bytes encode() const { return {0x02, 0x00, 0x08}; }
    std::string debug() const { return "CalParamReq"; }
    friend bool operator==(const CalParamReq&, const CalParamReq&) = default;
};

// 0xD1, kept as it came.
struct CalParamResp {
    Bytes payload;
    std::string debug() const;
    friend bool operator==(const CalParamResp&, const CalParamResp&) = default;
};

// Command 0xD2, sent exactly as stored.
struct CalDataReq {
    std::uint8_t sub_cmd = 0;
    Bytes payload;

    static Bytes encode_factory() { return {0x09, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA5}; }
    static Bytes encode_post_shot() { return {0x09, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}; }
    static CalDataReq factory() { return {3, encode_factory()}; }
    static tl::expected<CalDataReq, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const CalDataReq&, const CalDataReq&) = default;
};

// 0xD3, kept as it came.
struct CalDataResp {
    Bytes payload;
    static CalDataResp decode(ByteView payload) { return {Bytes(payload.begin(), payload.end())}; }
    std::string debug() const;
    friend bool operator==(const CalDataResp&, const CalDataResp&) = default;
};

// 0x9B both ways. `tail` is the protocol's one little-endian field.
struct TimeSync {
    std::uint32_t epoch = 0;
    std::uint8_t session = 0;
    std::uint16_t tail = 0;
    Bytes encode() const;
    static tl::expected<TimeSync, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const TimeSync&, const TimeSync&) = default;
};

// The device generation one byte names: "Mevo+ (0x80)", "Mevo Gen2 (0xC0)", "Unknown (0x..)".
struct DeviceGen {
    std::uint8_t byte = 0;
    std::string to_string() const;
};

}  // namespace kestrum::protocol
