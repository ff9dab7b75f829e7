#pragma once
// Everything the device sends, decoded from one frame by its type id (and, for 0xAA, by
// which processor sent it).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "kestrum/src/addr.hpp"
#include "kestrum/src/frame.hpp"
#include "kestrum/src/protocol/camera.hpp"
#include "kestrum/src/protocol/club.hpp"
#include "kestrum/src/protocol/config.hpp"
#include "kestrum/src/protocol/handshake.hpp"
#include "kestrum/src/protocol/shot.hpp"
#include "kestrum/src/protocol/status.hpp"

namespace kestrum::protocol {

// 0x94: a refused command (the same record as an acknowledgement).
struct ConfigNack {
    ConfigAck ack;
    friend bool operator==(const ConfigNack&, const ConfigNack&) = default;
};

// 0x87: a Wi-Fi scan, kept as it came.
struct WifiScan {
    Bytes payload;
    friend bool operator==(const WifiScan&, const WifiScan&) = default;
};

// 0xF0: the DSP's debug output, kept as it came.
struct DspDebug {
    Bytes payload;
    friend bool operator==(const DspDebug&, const DspDebug&) = default;
};

// Any other type id (and 0xAA from App).
struct Unknown {
    std::uint8_t type_id = 0;
    BusAddr src = BusAddr::App;
    Bytes payload;
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

struct Message {
    using Body = std::variant<AvrStatus, DspStatus, PiStatus, ConfigAck, ConfigNack, ModeAck, Text, ModeSet, ParamValue,
                              RadarCal, ConfigResp, AvrConfigResp, DspQueryResp, DevInfoResp, ProdInfoResp,
                              NetConfigResp, CalParamResp, CalDataResp, TimeSync, CamState, CamConfig, CamImageAvail,
                              SensorActResp, WifiScan, FlightResult, FlightResultV1, ClubResult, SpinResult,
                              SpeedProfile, TrackingStatus, PrcData, ClubPrc, ShotText, DspDebug, Unknown>;
    Body body;

    template <class T>
        requires std::is_constructible_v<Body, T&&>
    Message(T&& v) : body(std::forward<T>(v)) {}

    // Fails only where a record's decoder fails; unknown type ids are not errors.
    static tl::expected<Message, WireError> decode(const RawFrame& frame);

    // "AvrStatus", "ConfigNack", "Unknown", ...
    std::string_view kind_name() const;
    // "ModeAck(ModeAck)", "ConfigNack(ConfigAck { ... })", "Unknown { type_id: .., src: .., payload: [..] }".
    std::string debug() const;

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&body);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(body);
    }

    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace kestrum::protocol
