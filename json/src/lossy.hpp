#pragma once
// Text from bytes that should be UTF-8 but may not be: each maximal invalid subpart (the
// longest prefix of a well-formed sequence, or one stray byte) becomes U+FFFD, as
// Unicode's "substitution of maximal subparts" describes. NUL and control bytes are kept.

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

inline void append_lossy_utf8(std::string& out, std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run_start = i;
        while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        out.append(bytes.substr(run_start, i - run_start));
        if (i == n) break;
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) len = 3, lo = 0xA0;
        else if (b == 0xED) len = 3, hi = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) len = 3;
        else if (b == 0xF0) len = 4, lo = 0x90;
        else if (b == 0xF4) len = 4, hi = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
        }
        if (k == len) out.append(bytes.substr(i, len));
        else out += kReplacement;
        i += k;
    }
}

inline std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_lossy_utf8(out, bytes);
    return out;
}

}  // namespace json
