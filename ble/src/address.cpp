/*
 * Converts a Bluetooth address between text and its six bytes; malformed text is refused as a
 * whole, never returned half filled.
 */
#include "ble/src/address.hpp"

#include <fmt/format.h>

namespace ble {
namespace {

// Returns -1 for a character that is no hexadecimal digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Address> Address::parse(std::string_view text) {
    // Six pairs and five colons make 17 characters, which keeps the indexing below in range.
    if (text.size() != 17) return std::nullopt;
    Address out;
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = i * 3;
        if (i > 0 && text[at - 1] != ':') return std::nullopt;
        const int hi = hex_value(text[at]);
        const int lo = hex_value(text[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "A5" gives 10 << 4 | 5 = 165.
        out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::string Address::to_string() const {
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", bytes[0], bytes[1], bytes[2], bytes[3],
                       bytes[4], bytes[5]);
}

bool Address::is_zero() const {
    for (auto b : bytes) {
        if (b != 0) return false;
    }
    return true;
}

}  // namespace ble
