#pragma once
// The device's configuration: the DSP's parameter block, single parameters by id, the AVR's
// configuration and arming switch, the shot-detection mode, the radar calibration and the
// processors' acknowledgements.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "kestrum/src/bytes.hpp"
#include "kestrum/src/error.hpp"

namespace kestrum::protocol {

// 0xA0: the DSP's (or AVR's) 34 parameters.
struct ConfigResp {
    std::array<std::int16_t, 34> params{};
    static tl::expected<ConfigResp, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const ConfigResp&, const ConfigResp&) = default;
};

// Command 0xBE: read one parameter.
struct ParamReadReq {
    std::uint8_t param_id = 0;
    Bytes encode() const { return {0x03, 0x00, 0x00, param_id}; }
    std::string debug() const;
    friend bool operator==(const ParamReadReq&, const ParamReadReq&) = default;
};

// 0xBF both ways: one parameter and its value, in the 24-bit integer or the FLOAT40 form.
struct ParamValue {
    struct Int24 {
        std::int32_t value = 0;
        friend bool operator==(const Int24&, const Int24&) = default;
    };
    struct Float40 {
        double value = 0;
        friend bool operator==(const Float40&, const Float40&) = default;
    };
    std::uint8_t param_id = 0;
    std::variant<Int24, Float40> value;

    Bytes encode() const;
    static tl::expected<ParamValue, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const ParamValue&, const ParamValue&) = default;
};

// 0xA2: the AVR's configuration block, passed on as it came.
struct AvrConfigResp {
    Bytes payload;
    static AvrConfigResp decode(ByteView payload) { return {Bytes(payload.begin(), payload.end())}; }
    std::string debug() const;
    friend bool operator==(const AvrConfigResp&, const AvrConfigResp&) = default;
};

// Command 0xB0: arm or disarm.
struct AvrConfigCmd {
    bool arm = false;
    Bytes encode() const { return {0x01, static_cast<std::uint8_t>(arm ? 1 : 0)}; }
    std::string debug() const;
    friend bool operator==(const AvrConfigCmd&, const AvrConfigCmd&) = default;
};

// 0xA5 both ways: the shot-detection mode byte.
struct ModeSet {
    std::uint8_t mode = 0;
    Bytes encode() const { return {0x02, 0x00, mode}; }
    static tl::expected<ModeSet, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const ModeSet&, const ModeSet&) = default;
};

// 0xA4 both ways: distance to the ball and height of the surface, in millimetres.
struct RadarCal {
    std::uint16_t range_mm = 0;
    std::uint8_t height_mm = 0;
    Bytes encode() const;
    static tl::expected<RadarCal, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const RadarCal&, const RadarCal&) = default;
};

// 0x95 (acknowledged) and 0x94 (refused): which processor, which command type.
struct ConfigAck {
    std::uint8_t bus_addr = 0;
    std::uint8_t acked_cmd = 0;
    static tl::expected<ConfigAck, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const ConfigAck&, const ConfigAck&) = default;
};

}  // namespace kestrum::protocol
