#pragma once
// Everything the host sends to the device, with its type id and payload.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kestrum/src/addr.hpp"
#include "kestrum/src/frame.hpp"
#include "kestrum/src/protocol/camera.hpp"
#include "kestrum/src/protocol/config.hpp"
#include "kestrum/src/protocol/handshake.hpp"
#include "kestrum/src/protocol/status.hpp"

namespace kestrum::protocol {

// Requests without fields (empty payloads).
struct DspQuery {
    friend bool operator==(const DspQuery&, const DspQuery&) = default;
};
struct ConfigQuery {
    friend bool operator==(const ConfigQuery&, const ConfigQuery&) = default;
};
struct AvrConfigQuery {
    friend bool operator==(const AvrConfigQuery&, const AvrConfigQuery&) = default;
};
struct DevInfoReq {
    friend bool operator==(const DevInfoReq&, const DevInfoReq&) = default;
};
struct ShotDataAck {
    friend bool operator==(const ShotDataAck&, const ShotDataAck&) = default;
};
struct ShotResultReq {
    friend bool operator==(const ShotResultReq&, const ShotResultReq&) = default;
};

struct Command {
    using Body = std::variant<StatusPoll, ModeSet, AvrConfigCmd, ParamReadReq, ParamValue, RadarCal, DspQuery,
                              ConfigQuery, AvrConfigQuery, DevInfoReq, ProdInfoReq, NetConfigReq, CalParamReq,
                              CalDataReq, TimeSync, CamState, CamConfig, CamConfigReq, SensorAct, ShotDataAck,
                              ShotResultReq>;
    Body body;

    template <class T>
        requires std::is_constructible_v<Body, T&&>
    Command(T&& v) : body(std::forward<T>(v)) {}

    std::uint8_t type_id() const;
    Bytes payload() const;
    // "StatusPoll", "ModeSet", ...
    std::string_view kind_name() const;

    // The frame from App to `dest`.
    RawFrame encode(BusAddr dest) const;
    // "APP→AVR 0xA5 3B | 020009": the first 20 payload bytes, "..." after them.
    std::string debug_hex(BusAddr dest) const;
    // "StatusPoll(StatusPoll { pi_mode: false })", "DspQuery".
    std::string debug() const;

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&body);
    }

    friend bool operator==(const Command&, const Command&) = default;
};

}  // namespace kestrum::protocol
