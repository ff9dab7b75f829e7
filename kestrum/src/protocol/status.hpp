#pragma once
// Status polls and the three processors' answers, the processors' text lines and the mode
// acknowledgement.

#include <cstdint>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "kestrum/src/bytes.hpp"
#include "kestrum/src/error.hpp"

namespace kestrum::protocol {

// Command 0xAA. The camera computer is polled with pi_mode set.
struct StatusPoll {
    bool pi_mode = false;
    Bytes encode() const { return {0x01, static_cast<std::uint8_t>(2 * pi_mode + 1)}; }
    std::string debug() const;
    friend bool operator==(const StatusPoll&, const StatusPoll&) = default;
};

// 0xAA from the AVR: versions, state, orientation and temperature.
struct AvrStatus {
    std::uint8_t version = 0;
    std::uint8_t state = 0;
    std::uint8_t hw_id_hi = 0;
    std::uint8_t hw_id_lo = 0;
    std::int32_t full_app_id = 0;
    double temperature = 0;
    double tilt = 0;
    double roll = 0;

    static tl::expected<AvrStatus, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const AvrStatus&, const AvrStatus&) = default;
};

// The DSP's short status form.
struct DspStatus46 {
    std::uint8_t version = 0;
    std::uint8_t state = 0;
    Bytes payload;

    static tl::expected<DspStatus46, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const DspStatus46&, const DspStatus46&) = default;
};

// The DSP's long status form (first byte 0x80), with the power block in raw device units.
struct DspStatus80 {
    std::uint8_t state = 0;
    std::int16_t input_voltage_usb = 0;
    std::int16_t system_voltage = 0;
    std::int16_t battery_current = 0;
    std::int16_t temperature_raw = 0;
    std::int16_t battery_voltage = 0;
    std::int16_t battery_voltage_2 = 0;
    std::int16_t power_level = 0;
    bool external_power = false;

    static tl::expected<DspStatus80, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const DspStatus80&, const DspStatus80&) = default;
};

// 0xAA from the DSP, in one of its two forms.
struct DspStatus {
    std::variant<DspStatus46, DspStatus80> form;

    std::uint8_t state() const;
    static tl::expected<DspStatus, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const DspStatus&, const DspStatus&) = default;
};

// 0xAA from the camera computer, kept as it came.
struct PiStatus {
    Bytes payload;
    static PiStatus decode(ByteView payload) { return {Bytes(payload.begin(), payload.end())}; }
    std::string debug() const;
    friend bool operator==(const PiStatus&, const PiStatus&) = default;
};

// 0xE3: a line of text from a processor, without control bytes at either end.
struct Text {
    std::string text;
    static Text decode(ByteView payload);
    bool contains(std::string_view s) const { return text.find(s) != std::string::npos; }
    std::string debug() const;
    friend bool operator==(const Text&, const Text&) = default;
};

// 0xB1: a mode change was taken.
struct ModeAck {
    std::string debug() const { return "ModeAck"; }
    friend bool operator==(const ModeAck&, const ModeAck&) = default;
};

}  // namespace kestrum::protocol
