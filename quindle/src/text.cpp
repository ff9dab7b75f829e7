/*
 * Cleans up and compares text that comes from a device. Decoding is left to the json library's
 * routine, while trimming walks UTF-8 sequences from both ends with a strict validator, so bytes
 * that do not form a valid sequence stop the trimming and are kept.
 */
#include "quindle/src/text.hpp"

#include "json/src/lossy.hpp"

namespace quindle::text {
namespace {

// Length of the valid sequence at s[i], or 0 when there is none.
std::size_t sequence(std::string_view s, std::size_t i) {
    // The caller guarantees i < s.size(). A sequence cut off by the end of the string gives 0,
    // like a malformed one.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; F5 and above
    // would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // The narrowed second byte rejects overlong forms after E0 and F0, surrogates (U+D800 to
        // U+DFFF) after ED, and values above U+10FFFF after F4.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return 0;
    }
    return len;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one valid sequence at s[i] (length len).
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
    // The mask keeps the lead byte's payload bits. For E2 80 89, len is 3 and the mask 0x0F, so cp
    // goes from 0x2 to 0x80 to 0x2009, a thin space.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) return b0;
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

}  // namespace

std::string lossy_utf8(std::string_view s) { return json::lossy_utf8(s); }

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
    return lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view trim_unicode_space(std::string_view s) {
    // Leading: walk forward over valid space sequences.
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t len = sequence(s, begin);
        if (len == 0 || !is_space(code_point(s, begin, len))) break;
        begin += len;
    }
    // Trailing: find the start of each last sequence by skipping continuation bytes.
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const std::size_t len = sequence(s, start);
        // The sequence must fill the gap up to `end` exactly. With "a" C2 A0, start steps back
        // from A0 to C2, the length 2 matches and the no-break space goes; a lone A0 after "a"
        // does not match and stays.
        if (len != end - start || !is_space(code_point(s, start, len))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Bytes outside A to Z pass unchanged, so non-ASCII letters must match exactly, and the result
    // does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace quindle::text
