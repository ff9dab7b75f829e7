#pragma once
// One received frame, decoded: the message with the frame's source, type and payload.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "kestrum/src/addr.hpp"
#include "kestrum/src/bytes.hpp"
#include "kestrum/src/error.hpp"
#include "kestrum/src/protocol/message.hpp"

namespace kestrum {

inline constexpr std::uint8_t kNetConfigType = 0xDE;

struct Envelope {
    Bytes payload;
    protocol::Message message;
    BusAddr src = BusAddr::App;
    std::uint8_t type_id = 0;

    // "ModeAck(ModeAck) [AVR 0xB1 3B | 020009]". The network settings (type 0xDE) hold the
    // Wi-Fi password: their payload shows as a mask.
    std::string debug() const;

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

// Parses and decodes the bytes of one complete frame. A framing error comes back as it is;
// a payload error carries a copy of the payload.
tl::expected<Envelope, WireError> decode_wire(ByteView frame_bytes);

}  // namespace kestrum
