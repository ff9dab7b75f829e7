/*
 * Tests write byte strings as text with hex, join them with concat, and compare through to_hex so
 * that a mismatch shows up as readable digits.
 */
#pragma once
// Byte strings for tests, written as hexadecimal ("00 0a ff").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palvory::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes hex(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        // hi is -1 between bytes. Skipped characters do not reset it, so "0 A" gives 0x0A, and an
        // unpaired last digit is dropped.
        if (hi < 0) hi = v;
        else out.push_back(static_cast<std::uint8_t>(hi * 16 + v)), hi = -1;
    }
    return out;
}

inline std::string to_hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(' ');
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace palvory::test
