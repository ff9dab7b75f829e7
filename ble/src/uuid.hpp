#pragma once
// A 128-bit Bluetooth UUID. Parsing ignores letter case, so "6A4E2810-..." and "6a4e2810-..."
// name the same characteristic; the text form is lower case.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ble {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // The 36-character form with dashes at 8, 13, 18 and 23.
    static constexpr std::optional<Uuid> parse(std::string_view text) {
        if (text.size() != 36) return std::nullopt;
        Uuid out;
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != '-') return std::nullopt;
                continue;
            }
            int v = hex_value(text[i]);
            if (v < 0) return std::nullopt;
            if (n % 2 == 0) {
                out.bytes[n / 2] = static_cast<std::uint8_t>(v << 4);
            } else {
                out.bytes[n / 2] |= static_cast<std::uint8_t>(v);
            }
            ++n;
        }
        return out;
    }

    // A 16-bit assigned number on the Bluetooth base UUID (0000xxxx-0000-1000-8000-00805f9b34fb).
    static constexpr Uuid from_u16(std::uint16_t short_uuid) {
        Uuid out = *parse("00000000-0000-1000-8000-00805f9b34fb");
        out.bytes[2] = static_cast<std::uint8_t>(short_uuid >> 8);
        out.bytes[3] = static_cast<std::uint8_t>(short_uuid & 0xff);
        return out;
    }

    std::string to_string() const;

    auto operator<=>(const Uuid&) const = default;

private:
    static constexpr int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
};

// A UUID written in the source; a malformed literal does not compile.
consteval Uuid uuid(std::string_view text) {
    auto parsed = Uuid::parse(text);
    if (!parsed) throw std::invalid_argument("malformed UUID literal");
    return *parsed;
}

// The GAP Device Name characteristic (0x2A00).
inline constexpr Uuid device_name_uuid = Uuid::from_u16(0x2A00);
// The Generic Access service (0x1800) that holds it.
inline constexpr Uuid generic_access_uuid = Uuid::from_u16(0x1800);

}  // namespace ble
