/*
 * Maps each command to its type id, name and payload, and from these builds the outgoing frame and
 * the log texts. The public methods visit the variant and choose by type at compile time, so
 * commands need no common base class. Identity comes from one table, while payload and debug text
 * come from the command's own methods where it has them.
 */
#include "kestrum/src/protocol/command.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "kestrum/src/debug.hpp"

namespace kestrum::protocol {

namespace {

struct Info {
    std::uint8_t type_id;
    std::string_view name;
};

// The last branch takes whatever type is left, so a type added to Command::Body needs its own
// branch before it; otherwise it would go out as 0x6D.
template <class T>
constexpr Info info() {
    if constexpr (std::is_same_v<T, StatusPoll>) return {0xAA, "StatusPoll"};
    else if constexpr (std::is_same_v<T, ModeSet>) return {0xA5, "ModeSet"};
    else if constexpr (std::is_same_v<T, AvrConfigCmd>) return {0xB0, "AvrConfigCmd"};
    else if constexpr (std::is_same_v<T, ParamReadReq>) return {0xBE, "ParamReadReq"};
    else if constexpr (std::is_same_v<T, ParamValue>) return {0xBF, "ParamValue"};
    else if constexpr (std::is_same_v<T, RadarCal>) return {0xA4, "RadarCal"};
    else if constexpr (std::is_same_v<T, DspQuery>) return {0x48, "DspQuery"};
    else if constexpr (std::is_same_v<T, ConfigQuery>) return {0x21, "ConfigQuery"};
    else if constexpr (std::is_same_v<T, AvrConfigQuery>) return {0x23, "AvrConfigQuery"};
    else if constexpr (std::is_same_v<T, DevInfoReq>) return {0x67, "DevInfoReq"};
    else if constexpr (std::is_same_v<T, ProdInfoReq>) return {0xFD, "ProdInfoReq"};
    else if constexpr (std::is_same_v<T, NetConfigReq>) return {0xDE, "NetConfigReq"};
    else if constexpr (std::is_same_v<T, CalParamReq>) return {0xD0, "CalParamReq"};
    else if constexpr (std::is_same_v<T, CalDataReq>) return {0xD2, "CalDataReq"};
    else if constexpr (std::is_same_v<T, TimeSync>) return {0x9B, "TimeSync"};
    else if constexpr (std::is_same_v<T, CamState>) return {0x81, "CamState"};
    else if constexpr (std::is_same_v<T, CamConfig>) return {0x82, "CamConfig"};
    else if constexpr (std::is_same_v<T, CamConfigReq>) return {0x83, "CamConfigReq"};
    else if constexpr (std::is_same_v<T, SensorAct>) return {0x90, "SensorAct"};
    else if constexpr (std::is_same_v<T, ShotDataAck>) return {0x69, "ShotDataAck"};
    else return {0x6D, "ShotResultReq"};
}

// Detects a callable encode() on a const object. A type without one still compiles and is sent
// with an empty payload, so a misspelled or non-const encode() would go unnoticed.
template <class T>
constexpr bool has_encode = requires(const T& t) { t.encode(); };
// Decides in Command::debug whether the text wraps the command's own output or is the bare name.
template <class T>
constexpr bool has_debug = requires(const T& t) { t.debug(); };

}  // namespace

std::uint8_t Command::type_id() const {
    // `c` is deduced as a const reference; decay_t strips that so the is_same tests in info() can
    // match.
    return std::visit([](const auto& c) { return info<std::decay_t<decltype(c)>>().type_id; }, body);
}

std::string_view Command::kind_name() const {
    return std::visit([](const auto& c) { return info<std::decay_t<decltype(c)>>().name; }, body);
}

Bytes Command::payload() const {
    return std::visit(
        [](const auto& c) -> Bytes {
            using T = std::decay_t<decltype(c)>;
            // Tested ahead of encode() because this command's stored bytes are its payload as they
            // stand.
            if constexpr (std::is_same_v<T, CalDataReq>) return c.payload;
            else if constexpr (has_encode<T>) return c.encode();
            else return {};
        },
        body);
}

RawFrame Command::encode(BusAddr dest) const { return RawFrame{payload(), dest, BusAddr::App, type_id()}; }

// The size shown is that of the full payload even when the dump is cut: 52 bytes print as 52B, 20
// bytes of hex and "...". Exactly 20 bytes get no dots, and an empty payload ends after 0B without
// the separator.
std::string Command::debug_hex(BusAddr dest) const {
    const Bytes p = payload();
    std::string out = fmt::format("APP\u2192{} 0x{:02X} {}B", display(dest), type_id(), p.size());
    if (!p.empty()) {
        constexpr std::size_t kShown = 20;
        out += " | ";
        out += debug::hex(p.data(), std::min(p.size(), kShown));
        if (p.size() > kShown) out += "...";
    }
    return out;
}

std::string Command::debug() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (has_debug<T>) return debug::tuple(info<T>().name, c.debug());
            else return std::string(info<T>().name);
        },
        body);
}

}  // namespace kestrum::protocol
