/*
 * Builds the protocol's error values and renders them as readable text or in a structural debug
 * form. Each WireError factory fills just the fields its kind uses, and text() and debug() switch
 * on the kind to pick those fields out again, so a new kind needs a factory and a case in both.
 * Payload bytes are attached afterwards by with_raw. ConnError wraps a WireError under its Wire
 * code and leaves the rendering of it to WireError.
 */
#include "kestrum/src/error.hpp"

#include <fmt/format.h>

#include "kestrum/src/debug.hpp"

namespace kestrum {

WireError WireError::frame_too_short(std::size_t len) {
    // Only the kind is given; the other fields keep their defaults, so the defaulted equality is
    // not disturbed by fields this kind does not use.
    WireError e{Kind::FrameTooShort};
    e.len = len;
    return e;
}

WireError WireError::missing_start(std::uint8_t got) {
    WireError e{Kind::MissingStart};
    e.byte = got;
    return e;
}

WireError WireError::missing_end() { return WireError{Kind::MissingEnd}; }

// A code of 0 is also what RawFrame::parse passes when nothing follows the 0xFD.
WireError WireError::invalid_escape(std::uint8_t code, std::size_t offset) {
    WireError e{Kind::InvalidEscape};
    e.byte = code;
    e.offset = offset;
    return e;
}

WireError WireError::checksum_mismatch(std::uint16_t expected, std::uint16_t computed) {
    WireError e{Kind::ChecksumMismatch};
    e.expected = expected;
    e.computed = computed;
    return e;
}

WireError WireError::unknown_bus_addr(std::uint8_t addr) {
    WireError e{Kind::UnknownBusAddr};
    e.byte = addr;
    return e;
}

WireError WireError::payload_too_short(std::string_view msg_type, std::size_t need, std::size_t got) {
    WireError e{Kind::PayloadTooShort};
    // Stores a view, not a copy, so the name must outlive the error; string literals do.
    e.msg_type = msg_type;
    e.need = need;
    e.got = got;
    return e;
}

WireError WireError::unexpected_length(std::string_view msg_type, std::size_t expected, std::size_t got) {
    WireError e{Kind::UnexpectedLength};
    e.msg_type = msg_type;
    // The expected length travels in need, the field PayloadTooShort uses for its minimum.
    e.need = expected;
    e.got = got;
    return e;
}

WireError WireError::with_raw(ByteView payload) const {
    // Works on a copy, and assign replaces a payload attached earlier instead of appending to it.
    WireError e = *this;
    if (kind == Kind::PayloadTooShort || kind == Kind::UnexpectedLength) {
        e.raw.assign(payload.begin(), payload.end());
    }
    return e;
}

std::string format_raw_suffix(ByteView raw) {
    if (raw.empty()) return {};
    constexpr std::size_t kShown = 16;
    std::string out = " | " + debug::hex(raw.data(), std::min(raw.size(), kShown));
    // Exactly 16 bytes show in full without dots; 20 bytes show as 32 digits and "...".
    if (raw.size() > kShown) out += "...";
    return out;
}

std::string WireError::text() const {
    switch (kind) {
        case Kind::FrameTooShort: return fmt::format("frame too short ({} bytes, minimum 7)", len);
        case Kind::MissingStart: return fmt::format("missing start marker (expected 0xF0, got 0x{:02X})", byte);
        case Kind::MissingEnd: return "missing end marker (expected 0xF1)";
        case Kind::InvalidEscape: return fmt::format("invalid escape sequence 0xFD 0x{:02X} at offset {}", byte, offset);
        case Kind::ChecksumMismatch:
            return fmt::format("checksum mismatch (expected 0x{:04X}, computed 0x{:04X})", expected, computed);
        case Kind::UnknownBusAddr: return fmt::format("unknown bus address 0x{:02X}", byte);
        case Kind::PayloadTooShort:
            // Without an attached payload the suffix is empty and the text ends at the count.
            return fmt::format("payload too short for {}: need {} bytes, got {}{}", msg_type, need, got, format_raw_suffix(raw));
        case Kind::UnexpectedLength:
            return fmt::format("unexpected payload length for {}: expected {}, got {}{}", msg_type, need, got, format_raw_suffix(raw));
    }
    // The switch has no default, so compilers can warn about a kind left out; this return covers a
    // value outside the enumerators.
    return {};
}

std::string WireError::debug() const {
    // Labels follow the factories' parameter names, not the members: byte prints as got, code or
    // addr depending on the kind.
    switch (kind) {
        case Kind::FrameTooShort: return debug::Struct("FrameTooShort").field("len", len).finish();
        case Kind::MissingStart: return debug::Struct("MissingStart").field("got", byte).finish();
        case Kind::MissingEnd: return "MissingEnd";
        case Kind::InvalidEscape:
            return debug::Struct("InvalidEscape").field("code", byte).field("offset", offset).finish();
        case Kind::ChecksumMismatch:
            return debug::Struct("ChecksumMismatch").field("expected", expected).field("computed", computed).finish();
        case Kind::UnknownBusAddr: return debug::Struct("UnknownBusAddr").field("addr", byte).finish();
        case Kind::PayloadTooShort:
            // raw is listed in full here, unlike the 16 bytes that text() shows.
            return debug::Struct("PayloadTooShort").field("msg_type", msg_type).field("need", need).field("got", got)
                .field("raw", raw).finish();
        case Kind::UnexpectedLength:
            return debug::Struct("UnexpectedLength").field("msg_type", msg_type).field("expected", need).field("got", got)
                .field("raw", raw).finish();
    }
    return {};
}

ConnError ConnError::silent(long long seconds) {
    // The non-empty detail is what makes text() report silence instead of a close by the device;
    // both share the Disconnected code.
    return {Code::Disconnected, fmt::format("no events from the device for {}s", seconds), {}};
}

std::string ConnError::text() const {
    switch (code) {
        case Code::Io: return "I/O error: " + detail;
        case Code::Wire: return "wire error: " + wire.text();
        case Code::Timeout: return "recv timed out";
        case Code::Disconnected: return detail.empty() ? "connection closed by device" : detail;
    }
    return {};
}

std::string ConnError::debug() const {
    switch (code) {
        case Code::Io: return debug::tuple("Io", json::quoted(detail));
        case Code::Wire: return debug::tuple("Wire", wire.debug());
        case Code::Timeout: return "Timeout";
        case Code::Disconnected: return "Disconnected";
    }
    return {};
}

}  // namespace kestrum
