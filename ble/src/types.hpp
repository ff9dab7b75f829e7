#pragma once
// The records that travel through the central interface.

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ble/src/address.hpp"
#include "ble/src/uuid.hpp"

namespace ble {

using Bytes = std::vector<std::uint8_t>;
// Every operation that talks to the stack takes one; it bounds the caller's wait.
using Timeout = std::chrono::milliseconds;

enum class PowerState {
    Undetermined,  // not known yet, or switching on or off
    On,
    Off,
};

// A peripheral's identity within one backend (BlueZ: the device's object path).
struct PeripheralId {
    std::string value;
    auto operator<=>(const PeripheralId&) const = default;
};

// What a peripheral advertised, as far as the stack knows it.
struct Properties {
    std::optional<std::string> local_name;
    Address address;  // all zeros when the stack reports none
    // By 16-bit company identifier; an empty entry is an entry.
    std::map<std::uint16_t, Bytes> manufacturer_data;
};

// GATT characteristic properties.
enum class CharFlag : std::uint16_t {
    Broadcast = 1 << 0,
    Read = 1 << 1,
    WriteWithoutResponse = 1 << 2,
    Write = 1 << 3,
    Notify = 1 << 4,
    Indicate = 1 << 5,
    AuthenticatedSignedWrites = 1 << 6,
    ExtendedProperties = 1 << 7,
};

struct CharFlags {
    std::uint16_t bits = 0;

    constexpr CharFlags() = default;
    constexpr CharFlags(std::initializer_list<CharFlag> flags) {
        for (auto f : flags) bits |= static_cast<std::uint16_t>(f);
    }
    constexpr bool has(CharFlag f) const { return (bits & static_cast<std::uint16_t>(f)) != 0; }
    constexpr void set(CharFlag f) { bits |= static_cast<std::uint16_t>(f); }
    bool operator==(const CharFlags&) const = default;
};

struct Characteristic {
    Uuid uuid;
    Uuid service;
    CharFlags flags;
    bool operator==(const Characteristic&) const = default;
};

// One value the peripheral sent on a subscribed characteristic.
struct Notification {
    Uuid uuid;
    Bytes value;
    bool operator==(const Notification&) const = default;
};

enum class WriteType {
    WithResponse,     // ATT write request: the peripheral acknowledges
    WithoutResponse,  // ATT write command
};

// Events of an adapter's stream.
struct PeripheralDiscovered {
    PeripheralId id;
};
struct PeripheralConnected {
    PeripheralId id;
};
struct PeripheralDisconnected {
    PeripheralId id;
};
struct PowerChanged {
    PowerState state;
};
using CentralEvent = std::variant<PeripheralDiscovered, PeripheralConnected, PeripheralDisconnected, PowerChanged>;

}  // namespace ble
