#pragma once
// A 128-bit GATT identifier, written in its canonical lower-case hyphenated form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quindle {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Parses "86602101-6b7e-439a-bdd1-489a3213e9bb" (either letter case); a malformed text
    // is a compile-time error when used in a constant, and the nil UUID otherwise.
    static constexpr Uuid parse(std::string_view text) {
        Uuid u;
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size() && n < 32; ++i) {
            const char c = text[i];
            if (c == '-') continue;
            int v = -1;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            if (v < 0) return bad();
            u.bytes[n / 2] = static_cast<std::uint8_t>(u.bytes[n / 2] | (n % 2 == 0 ? v << 4 : v));
            ++n;
        }
        if (n != 32 || text.size() != 36) return bad();
        return u;
    }

    std::string to_string() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    static Uuid bad() {
        // Not constexpr: reaching this in a constant expression stops the build.
        return Uuid{};
    }
};

}  // namespace quindle
