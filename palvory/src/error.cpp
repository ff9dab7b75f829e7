#include "palvory/src/error.hpp"

#include <fmt/format.h>

namespace palvory::error {

std::string_view to_string(Code code) {
    switch (code) {
        case Code::Crc: return "CRC mismatch";
        case Code::Cobs: return "COBS decode failed";
        case Code::FrameTooShort: return "frame too short";
        case Code::Nak: return "GFDI NAK";
        case Code::MultiLinkRegister: return "MultiLink registration failed";
        case Code::Protobuf: return "protobuf decode failed";
        case Code::HandshakeTimeout: return "handshake timeout";
        case Code::Transport: return "transport error";
    }
    return "";
}

namespace {

struct TextOf {
    std::string operator()(const Crc& e) const {
        return fmt::format("CRC mismatch: expected {:#06x}, got {:#06x}", e.expected, e.actual);
    }
    std::string operator()(const cobs::DecodeError&) const { return "COBS decode failed"; }
    std::string operator()(const FrameTooShort& e) const {
        return fmt::format("frame too short: {} bytes (minimum {})", e.len, e.min);
    }
    std::string operator()(const Nak& e) const {
        return fmt::format("GFDI NAK for message {}: status {}", e.msg_type, e.status);
    }
    std::string operator()(const MultiLinkRegister& e) const {
        return fmt::format("MultiLink registration failed: status {}", e.status);
    }
    std::string operator()(const proto::DecodeError& e) const { return "protobuf decode failed: " + e.text(); }
    std::string operator()(const HandshakeTimeout&) const { return "handshake timeout"; }
    std::string operator()(const IoError& e) const { return "transport error: " + e.text(); }
};

}  // namespace

std::string Error::text() const { return std::visit(TextOf{}, detail_); }

bool Error::ends_session() const {
    const Code c = code();
    return c == Code::Transport || c == Code::MultiLinkRegister || c == Code::HandshakeTimeout;
}

std::string LinkError::text() const {
    switch (code) {
        case LinkCode::Bluetooth: return "bluetooth: " + detail;
        case LinkCode::NoAdapter: return "no BLE adapter found";
        case LinkCode::DeviceNotFound: return "no Garmin R10 found \u2014 pair at OS level first";
        case LinkCode::CharacteristicNotFound:
            return fmt::format("characteristic {} not found \u2014 is the R10 connected and paired?", detail);
        case LinkCode::Cancelled: return "device search cancelled";
    }
    return "";
}

}  // namespace palvory::error
