/*
 * Builds the package's errors and their readable text. The factory functions format numbers into
 * detail, Error::text joins that to the fixed phrase of the code, and ends_session separates the
 * codes that finish a session from those that do not.
 */
#include "palvory/src/error.hpp"

#include <fmt/format.h>

namespace palvory::error {

std::string_view text(Code code) {
    // Without a default case a compiler can warn when a new code lacks its phrase; the empty text
    // below is for a value outside the enumeration.
    switch (code) {
        case Code::Crc: return "CRC mismatch";
        case Code::Cobs: return "COBS decode failed";
        case Code::FrameTooShort: return "frame too short";
        case Code::Nak: return "GFDI NAK";
        case Code::MultiLinkRegister: return "MultiLink registration failed";
        case Code::Protobuf: return "protobuf decode failed";
        case Code::HandshakeTimeout: return "handshake timeout";
        case Code::Transport: return "transport error";
        case Code::Bluetooth: return "bluetooth";
        case Code::NoAdapter: return "no BLE adapter found";
        case Code::DeviceNotFound: return "no Garmin R10 found \u2014 pair at OS level first";
        case Code::CharacteristicNotFound: return "characteristic not found";
        case Code::Cancelled: return "device search cancelled";
    }
    return "";
}

Error Error::crc(std::uint16_t expected, std::uint16_t actual) {
    // The width of 6 counts the 0x, leaving four digits: 255 prints as 0x00ff.
    return {Code::Crc, fmt::format("expected {:#06x}, got {:#06x}", expected, actual)};
}

Error Error::frame_too_short(std::size_t len, std::size_t min) {
    return {Code::FrameTooShort, fmt::format("{} bytes (minimum {})", len, min)};
}

Error Error::nak(std::uint16_t msg_type, std::uint8_t status) {
    return {Code::Nak, fmt::format("for message {}: status {}", msg_type, status)};
}

Error Error::multilink_register(std::uint8_t status) {
    return {Code::MultiLinkRegister, fmt::format("status {}", status)};
}

std::string Error::text() const {
    std::string out(error::text(code));
    // The first group has no detail and returns early, which keeps a dangling colon off its text.
    // A new code without detail has to join it.
    switch (code) {
        case Code::Cobs:
        case Code::HandshakeTimeout:
        case Code::NoAdapter:
        case Code::DeviceNotFound:
        case Code::Cancelled: return out;
        case Code::CharacteristicNotFound:
            return fmt::format("characteristic {} not found \u2014 is the R10 connected and paired?", detail);
        case Code::Nak: return out + " " + detail;  // "GFDI NAK for message ..."
        default: return out + ": " + detail;
    }
}

bool Error::ends_session() const {
    switch (code) {
        case Code::Crc:
        case Code::Cobs:
        case Code::FrameTooShort:
        case Code::Nak:
        case Code::Protobuf: return false;
        // A code not listed above ends the session, so a new recoverable one must be added to the
        // list.
        default: return true;
    }
}

}  // namespace palvory::error
