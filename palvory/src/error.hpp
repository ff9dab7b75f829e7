#pragma once
// The R10 package's errors: framing faults from the stream buffer and the parsers, refusals
// and undecodable payloads seen by the session client, and the link's I/O failures.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <concepts>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "palvory/src/cobs.hpp"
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
};

// The fixed part of each text: "CRC mismatch", "COBS decode failed", ...
std::string_view to_string(Code code);

struct Crc {
    std::uint16_t expected = 0;  // computed over the frame
    std::uint16_t actual = 0;    // carried by the frame
};
struct FrameTooShort {
    std::size_t len = 0;
    std::size_t min = 0;
};
struct Nak {
    std::uint16_t msg_type = 0;
    std::uint8_t status = 0;
};
struct MultiLinkRegister {
    std::uint8_t status = 0;
};
struct HandshakeTimeout {};

class Error {
public:
    // Alternatives in the order of Code.
    using Detail = std::variant<Crc, cobs::DecodeError, FrameTooShort, Nak, MultiLinkRegister,
                                proto::DecodeError, HandshakeTimeout, IoError>;

    // Implicit from any detail: `Error e = Crc{...};`.
    template <class T>
        requires std::constructible_from<Detail, T&&>
    Error(T&& detail) : detail_(std::forward<T>(detail)) {}  // NOLINT

    Code code() const { return static_cast<Code>(detail_.index()); }
    const Detail& detail() const { return detail_; }
    template <class T>
    const T* get() const { return std::get_if<T>(&detail_); }

    // "CRC mismatch: expected 0x1234, got 0x00ff", "frame too short: 11 bytes (minimum 12)",
    // "transport error: BLE background thread exited".
    std::string text() const;

    // The session cannot go on after this error: the link failed, the device refused the
    // registration, or the handshake ran out of time. Any other error leaves the session usable.
    bool ends_session() const;

private:
    Detail detail_;
};

// What can go wrong while a Bluetooth LE link to an R10 is being made.
enum class LinkCode {
    Bluetooth,               // a call into the Bluetooth stack failed
    NoAdapter,               // the system has no Bluetooth adapter
    DeviceNotFound,          // the scan found no R10
    CharacteristicNotFound,  // the R10 lacks one of its two data characteristics
    Cancelled,               // the owner asked the search to stop
};

struct LinkError {
    LinkCode code = LinkCode::Bluetooth;
    // Bluetooth: the stack's text; CharacteristicNotFound: the characteristic's short name.
    std::string detail;

    // "bluetooth: timed out", "no BLE adapter found", "no Garmin R10 found — pair at OS level
    // first", "characteristic 6A4E2820 not found — is the R10 connected and paired?",
    // "device search cancelled".
    std::string text() const;
};

// The failed result of any operation of the package: `return error::fail(Crc{...});`.
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected(std::move(e)); }

}  // namespace palvory::error
