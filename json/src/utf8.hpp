#pragma once
// UTF-8 checks, and the replacing repair of text that is not UTF-8: each stray byte becomes
// U+FFFD, as the writers do. The lossy repair (one U+FFFD per maximal invalid subpart) is in
// lossy.hpp.

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 for ASCII), or 0 when it
// is not one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
inline std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The length of the longest start of `s` that has at most `most` bytes and does not end inside
// a UTF-8 character: all of `s` when it is no longer. Where `s` is not UTF-8 around the bound,
// it is cut at the bound itself.
inline std::size_t utf8_cut(std::string_view s, std::size_t most) {
    if (s.size() <= most) return s.size();
    // Back to the start of the character the bound falls in: at most three continuation bytes.
    std::size_t start = most;
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++k) --start;
    return start < most && utf8_sequence(s, start) > most - start ? start : most;
}

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_valid_utf8(std::string_view s);

// The text with each stray byte replaced by U+FFFD.
std::string utf8_replacing(std::string_view s);

}  // namespace json
