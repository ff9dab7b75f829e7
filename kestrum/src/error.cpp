#include "kestrum/src/error.hpp"

#include <cstring>

#include <fmt/format.h>

#include "kestrum/src/debug.hpp"

namespace kestrum {

WireError WireError::frame_too_short(std::size_t len) {
    WireError e{WireErrorCode::FrameTooShort};
    e.len = len;
    return e;
}

WireError WireError::missing_start(std::uint8_t got) {
    WireError e{WireErrorCode::MissingStart};
    e.byte = got;
    return e;
}

WireError WireError::missing_end() { return WireError{WireErrorCode::MissingEnd}; }

WireError WireError::invalid_escape(std::uint8_t code, std::size_t offset) {
    WireError e{WireErrorCode::InvalidEscape};
    e.byte = code;
    e.offset = offset;
    return e;
}

WireError WireError::checksum_mismatch(std::uint16_t expected, std::uint16_t computed) {
    WireError e{WireErrorCode::ChecksumMismatch};
    e.expected = expected;
    e.computed = computed;
    return e;
}

WireError WireError::unknown_bus_addr(std::uint8_t addr) {
    WireError e{WireErrorCode::UnknownBusAddr};
    e.byte = addr;
    return e;
}

WireError WireError::payload_too_short(std::string_view msg_type, std::size_t need, std::size_t got) {
    WireError e{WireErrorCode::PayloadTooShort};
    e.msg_type = msg_type;
    e.need = need;
    e.got = got;
    return e;
}

WireError WireError::invalid_float40() { return WireError{WireErrorCode::InvalidFloat40}; }

WireError WireError::invalid_string(std::string detail) {
    WireError e{WireErrorCode::InvalidString};
    e.detail = std::move(detail);
    return e;
}

WireError WireError::unexpected_length(std::string_view msg_type, std::size_t expected, std::size_t got) {
    WireError e{WireErrorCode::UnexpectedLength};
    e.msg_type = msg_type;
    e.need = expected;
    e.got = got;
    return e;
}

WireError WireError::with_raw(ByteView payload) const {
    WireError e = *this;
    if (code == WireErrorCode::PayloadTooShort || code == WireErrorCode::UnexpectedLength) {
        e.raw.assign(payload.begin(), payload.end());
    }
    return e;
}

std::string format_raw_suffix(ByteView raw) {
    if (raw.empty()) return {};
    constexpr std::size_t kShown = 16;
    std::string out = " | " + debug::hex(raw.data(), std::min(raw.size(), kShown));
    if (raw.size() > kShown) out += "...";
    return out;
}

std::string WireError::to_string() const {
    switch (code) {
        case WireErrorCode::FrameTooShort: return fmt::format("frame too short ({} bytes, minimum 7)", len);
        case WireErrorCode::MissingStart: return fmt::format("missing start marker (expected 0xF0, got 0x{:02X})", byte);
        case WireErrorCode::MissingEnd: return "missing end marker (expected 0xF1)";
        case WireErrorCode::InvalidEscape: return fmt::format("invalid escape sequence 0xFD 0x{:02X} at offset {}", byte, offset);
        case WireErrorCode::ChecksumMismatch:
            return fmt::format("checksum mismatch (expected 0x{:04X}, computed 0x{:04X})", expected, computed);
        case WireErrorCode::UnknownBusAddr: return fmt::format("unknown bus address 0x{:02X}", byte);
        case WireErrorCode::PayloadTooShort:
            return fmt::format("payload too short for {}: need {} bytes, got {}{}", msg_type, need, got, format_raw_suffix(raw));
        case WireErrorCode::InvalidFloat40: return "invalid FLOAT40: non-zero exponent with zero mantissa";
        case WireErrorCode::InvalidString: return "invalid string payload: " + detail;
        case WireErrorCode::UnexpectedLength:
            return fmt::format("unexpected payload length for {}: expected {}, got {}{}", msg_type, need, got, format_raw_suffix(raw));
    }
    return {};
}

std::string WireError::debug() const {
    switch (code) {
        case WireErrorCode::FrameTooShort: return debug::Struct("FrameTooShort").field("len", len).finish();
        case WireErrorCode::MissingStart: return debug::Struct("MissingStart").field("got", byte).finish();
        case WireErrorCode::MissingEnd: return "MissingEnd";
        case WireErrorCode::InvalidEscape:
            return debug::Struct("InvalidEscape").field("code", byte).field("offset", offset).finish();
        case WireErrorCode::ChecksumMismatch:
            return debug::Struct("ChecksumMismatch").field("expected", expected).field("computed", computed).finish();
        case WireErrorCode::UnknownBusAddr: return debug::Struct("UnknownBusAddr").field("addr", byte).finish();
        case WireErrorCode::PayloadTooShort:
            return debug::Struct("PayloadTooShort").field("msg_type", msg_type).field("need", need).field("got", got)
                .field("raw", raw).finish();
        case WireErrorCode::InvalidFloat40: return "InvalidFloat40";
        case WireErrorCode::InvalidString: return debug::tuple("InvalidString", json::quoted(detail));
        case WireErrorCode::UnexpectedLength:
            return debug::Struct("UnexpectedLength").field("msg_type", msg_type).field("expected", need).field("got", got)
                .field("raw", raw).finish();
    }
    return {};
}

ConnError ConnError::io_errno(int error_number) {
    return io(fmt::format("{} (os error {})", std::strerror(error_number), error_number));
}

ConnError ConnError::silent(long long seconds) {
    return {ConnErrorCode::Disconnected, fmt::format("no events from the device for {}s", seconds), {}};
}

std::string ConnError::to_string() const {
    switch (code) {
        case ConnErrorCode::Io: return "I/O error: " + text;
        case ConnErrorCode::Wire: return "wire error: " + wire.to_string();
        case ConnErrorCode::Timeout: return "recv timed out";
        case ConnErrorCode::Disconnected: return text.empty() ? "connection closed by device" : text;
        case ConnErrorCode::Protocol: return "protocol error: " + text;
    }
    return {};
}

std::string ConnError::debug() const {
    switch (code) {
        case ConnErrorCode::Io: return debug::tuple("Io", json::quoted(text));
        case ConnErrorCode::Wire: return debug::tuple("Wire", wire.debug());
        case ConnErrorCode::Timeout: return "Timeout";
        case ConnErrorCode::Disconnected: return "Disconnected";
        case ConnErrorCode::Protocol: return debug::tuple("Protocol", json::quoted(text));
    }
    return {};
}

}  // namespace kestrum
