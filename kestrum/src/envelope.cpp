/*
 * Takes a frame through RawFrame::parse and then Message::decode, keeping the payload beside the
 * message so that debug() can show both.
 */
#include "kestrum/src/envelope.hpp"

#include <fmt/format.h>

#include "kestrum/src/debug.hpp"
#include "kestrum/src/frame.hpp"
#include "kestrum/src/protocol/handshake.hpp"

namespace kestrum {

std::string Envelope::debug() const {
    std::string out = message.debug();
    out += fmt::format(" [{} 0x{:02X} {}B", display(src), type_id, payload.size());
    if (!payload.empty()) {
        out += " | ";
        // The mask stands in for the whole payload; the byte count before it is still the real
        // one.
        out += type_id == kNetConfigType ? std::string(protocol::kSecretMask) : debug::hex(payload.data(), payload.size());
    }
    out += ']';
    return out;
}

tl::expected<Envelope, WireError> decode_wire(ByteView frame_bytes) {
    auto frame = RawFrame::parse(frame_bytes);
    if (!frame) return tl::unexpected(std::move(frame.error()));
    auto message = protocol::Message::decode(*frame);
    if (!message) return tl::unexpected(message.error().with_raw(frame->payload));
    // Only the payload and message are moved out, so src and type_id are still valid when read.
    return Envelope{std::move(frame->payload), std::move(*message), frame->src, frame->type_id};
}

}  // namespace kestrum
