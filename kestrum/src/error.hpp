#pragma once
// Failures of the Mevo protocol: a frame that cannot be read (its detail in WireError), and
// the connection's errors, which carry it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "kestrum/src/bytes.hpp"

namespace kestrum {

// One frame or payload that cannot be read. Which fields mean something depends on the kind
// (see the factories).
struct WireError {
    enum class Kind {
        FrameTooShort,     // fewer than 7 bytes, or fewer than 5 after unstuffing
        MissingStart,      // the first byte is not 0xF0
        MissingEnd,        // the last byte is not 0xF1
        InvalidEscape,     // 0xFD followed by nothing or by a code outside 1..4
        ChecksumMismatch,  // the carried checksum differs from the sum of the stuffed bytes
        UnknownBusAddr,    // a destination or source that is no bus address
        PayloadTooShort,   // a payload or number that does not fit its record
        UnexpectedLength,  // a ParamValue whose count byte names neither form
    };

    Kind kind = Kind::MissingEnd;
    std::size_t len = 0;         // FrameTooShort: length of the whole frame
    std::uint8_t byte = 0;       // MissingStart: first byte; InvalidEscape: code; UnknownBusAddr: address
    std::size_t offset = 0;      // InvalidEscape: inner offset of the 0xFD
    std::uint16_t expected = 0;  // ChecksumMismatch: carried checksum
    std::uint16_t computed = 0;  // ChecksumMismatch: receiver's sum
    std::string_view msg_type;   // PayloadTooShort, UnexpectedLength: fixed record or number name
    std::size_t need = 0;        // PayloadTooShort: bytes required; UnexpectedLength: expected
    std::size_t got = 0;         // PayloadTooShort, UnexpectedLength
    Bytes raw;                   // PayloadTooShort, UnexpectedLength: payload, once attached

    static WireError frame_too_short(std::size_t len);
    static WireError missing_start(std::uint8_t got);
    static WireError missing_end();
    static WireError invalid_escape(std::uint8_t code, std::size_t offset);
    static WireError checksum_mismatch(std::uint16_t expected, std::uint16_t computed);
    static WireError unknown_bus_addr(std::uint8_t addr);
    static WireError payload_too_short(std::string_view msg_type, std::size_t need, std::size_t got);
    static WireError unexpected_length(std::string_view msg_type, std::size_t expected, std::size_t got);

    // The same error with a copy of the payload attached (PayloadTooShort and
    // UnexpectedLength only; any other kind comes back unchanged).
    WireError with_raw(ByteView payload) const;

    // "checksum mismatch (expected 0x00ED, computed 0x00EC)".
    std::string text() const;
    // "PayloadTooShort { msg_type: \"AvrStatus\", need: 25, got: 3, raw: [1, 2, 3] }".
    std::string debug() const;

    friend bool operator==(const WireError&, const WireError&) = default;
};

// " | 010203" for the first 16 bytes at most, "..." after them when there are more; empty
// for no bytes.
std::string format_raw_suffix(ByteView raw);

// What ended a poll of the connection.
enum class Code {
    Io,            // the transport failed a read or a write
    Wire,          // one frame could not be parsed or decoded; only that frame is lost
    Timeout,       // an operation or a ball trigger was not answered in time
    Disconnected,  // the device closed the connection, or stayed silent too long
};

struct ConnError {
    Code code = Code::Disconnected;
    std::string detail;  // Io: the transport's text; Disconnected: why, when the device did not close
    WireError wire;      // Wire

    static ConnError io(std::string detail) { return {Code::Io, std::move(detail), {}}; }
    static ConnError from_wire(WireError e) { return {Code::Wire, {}, std::move(e)}; }
    static ConnError timeout() { return {Code::Timeout, {}, {}}; }
    static ConnError disconnected() { return {Code::Disconnected, {}, {}}; }
    // The device said nothing for this long: the program gave up, the device did not close.
    static ConnError silent(long long seconds);

    // "I/O error: ...", "wire error: ...", "recv timed out", "connection closed by device" (or
    // "no events from the device for 10s").
    std::string text() const;
    // "Timeout", "Io(...)", "Wire(...)".
    std::string debug() const;
};

}  // namespace kestrum
