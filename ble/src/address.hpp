#pragma once
// A Bluetooth device address (six bytes), written as "AA:BB:CC:DD:EE:FF".

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ble {

struct Address {
    std::array<std::uint8_t, 6> bytes{};

    // Six two-digit hexadecimal groups joined by colons, either letter case.
    static std::optional<Address> parse(std::string_view text);
    // Upper case with colons.
    std::string to_string() const;
    bool is_zero() const;

    auto operator<=>(const Address&) const = default;
};

}  // namespace ble
