/*
 * Turns bytes into upper-case hexadecimal text.
 */
#include "kestrum/src/debug.hpp"

namespace kestrum::debug {

std::string hex(const std::uint8_t* data, std::size_t size, std::string_view sep) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * (2 + sep.size()));
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0) out += sep;
        // High nibble first, always two digits: 0x0A then 0xF1 with a space as separator gives "0A
        // F1".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

}  // namespace kestrum::debug
