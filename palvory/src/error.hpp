#pragma once
// The R10 package's errors: framing faults from the stream buffer and the parsers, refusals
// and undecodable payloads seen by the session client, and the link's I/O failures.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "orvane/src/io_error.hpp"
#include "palvory/src/proto/decode_error.hpp"

namespace palvory {
using orvane::io::IoError;
}  // namespace palvory

namespace palvory::error {

enum class Code {
    Crc,                // a frame's CRC-16 differs from the one computed over it
    Cobs,               // a frame's COBS encoding is malformed
    FrameTooShort,      // a frame or payload shorter than its fixed part, or a receive-buffer overflow
    Nak,                // the device refused one of the host's messages
    MultiLinkRegister,  // the device refused the MultiLink registration
    Protobuf,           // a protocol-buffer payload that is not a valid envelope
    HandshakeTimeout,   // the handshake did not reach ready in time
    Transport,          // the link failed to read or write
    // Making the link:
    Bluetooth,               // a call into the Bluetooth stack failed
    NoAdapter,               // the system has no Bluetooth adapter
    DeviceNotFound,          // the scan found no R10
    CharacteristicNotFound,  // the R10 lacks one of its two data characteristics
    Cancelled,               // the owner asked the search or the connect to stop
};

// The fixed part of each text: "CRC mismatch", "COBS decode failed", ...
std::string_view text(Code code);

struct Error {
    Code code = Code::Transport;
    // What follows the fixed text: "expected 0x1234, got 0x00ff", "11 bytes (minimum 12)";
    // for Transport and Bluetooth the link's or the stack's own text; for CharacteristicNotFound
    // the characteristic's short name. Empty for the others.
    std::string detail;

    // `expected` is computed over the frame, `actual` is carried by it.
    static Error crc(std::uint16_t expected, std::uint16_t actual);
    static Error cobs() { return {Code::Cobs, {}}; }
    static Error frame_too_short(std::size_t len, std::size_t min);
    static Error nak(std::uint16_t msg_type, std::uint8_t status);
    static Error multilink_register(std::uint8_t status);
    static Error protobuf(const proto::DecodeError& e) { return {Code::Protobuf, e.text()}; }
    static Error handshake_timeout() { return {Code::HandshakeTimeout, {}}; }
    static Error transport(const IoError& e) { return {Code::Transport, e.text()}; }

    // "CRC mismatch: expected 0x1234, got 0x00ff", "frame too short: 11 bytes (minimum 12)",
    // "GFDI NAK for message 5043: status 2", "transport error: BLE background thread exited",
    // "bluetooth: timed out", "no Garmin R10 found — pair at OS level first",
    // "characteristic 6A4E2820 not found — is the R10 connected and paired?".
    std::string text() const;

    // The session cannot go on after this error: the link failed or was never made, the device
    // refused the registration, or the handshake ran out of time. Any other error leaves the
    // session usable.
    bool ends_session() const;
};


// The failed result of any operation of the package: `return error::fail(Error::crc(...));`.
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected(std::move(e)); }

}  // namespace palvory::error
