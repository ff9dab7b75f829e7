#pragma once
// Bytes written as hexadecimal text in tests: "F0 30 10" <-> {0xF0, 0x30, 0x10}.

#include <cctype>
#include <string>
#include <string_view>

#include "kestrum/src/bytes.hpp"

namespace kestrum::test {

inline Bytes hex(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string to_hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// A payload of `size` bytes, all `fill`, with `head` at its start.
inline Bytes payload(std::size_t size, Bytes head = {}, std::uint8_t fill = 0) {
    Bytes out(size, fill);
    for (std::size_t i = 0; i < head.size() && i < size; ++i) out[i] = head[i];
    return out;
}

}  // namespace kestrum::test
