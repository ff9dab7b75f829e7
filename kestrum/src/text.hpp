#pragma once
// Texts the device sends: read up to a NUL or trimmed of control bytes, then decoded
// leniently (each invalid UTF-8 subpart becomes U+FFFD).

#include <algorithm>
#include <string>
#include <string_view>

#include "json/src/lossy.hpp"
#include "kestrum/src/bytes.hpp"

namespace kestrum {

inline std::string lossy_text(ByteView bytes) {
    return json::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The bytes before the first NUL (all of them when there is none).
inline ByteView up_to_nul(ByteView bytes) {
    return bytes.first(static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin()));
}

// Without bytes below 0x20 at either end; those inside stay.
inline ByteView trim_controls(ByteView bytes) {
    while (!bytes.empty() && bytes.back() < 0x20) bytes = bytes.first(bytes.size() - 1);
    while (!bytes.empty() && bytes.front() < 0x20) bytes = bytes.subspan(1);
    return bytes;
}

// The field of `width` bytes at `offset`, clipped to what the payload holds.
inline ByteView field(ByteView payload, std::size_t offset, std::size_t width) {
    if (offset >= payload.size()) return {};
    return payload.subspan(offset, std::min(width, payload.size() - offset));
}

}  // namespace kestrum
