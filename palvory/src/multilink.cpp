/*
 * Builds the register request, and puts the handle byte in front of outgoing data or takes it off
 * a received packet.
 */
#include "palvory/src/multilink.hpp"

#include <algorithm>

#include "palvory/src/bytes.hpp"

namespace palvory::multilink {

Bytes build_register(std::uint64_t client_id, std::uint16_t service_id) {
    // The fields add up to 2 + 8 + 2 + 1 = 13 bytes.
    Bytes out{0x00, 0x00};  // reserved, message type 0: register request
    put_le(out, client_id);
    put_le(out, service_id);
    out.push_back(0x00);
    return out;
}

std::vector<Bytes> chunk_with_handle(std::span<const std::uint8_t> data, std::uint8_t handle,
                                     std::size_t max_packet) {
    std::vector<Bytes> packets;
    if (data.empty() || max_packet < 2) return packets;
    // The handle takes one byte of each packet: 25 bytes with max_packet 20 become packets of 20
    // and 7 bytes. A maximum of 1 would make the piece 0 and the loop below would not advance,
    // hence the check above.
    const std::size_t piece = max_packet - 1;
    packets.reserve((data.size() + piece - 1) / piece);
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const std::size_t n = std::min(piece, data.size() - at);
        Bytes packet;
        packet.reserve(n + 1);
        packet.push_back(handle);
        packet.insert(packet.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
        packets.push_back(std::move(packet));
    }
    return packets;
}

std::optional<std::span<const std::uint8_t>> strip_handle(std::span<const std::uint8_t> packet,
                                                           std::uint8_t handle) {
    // A packet of just the handle gives an empty span, which is not the same as nullopt. The span
    // points into the packet's own bytes.
    if (packet.empty() || packet[0] != handle) return std::nullopt;
    return packet.subspan(1);
}

}  // namespace palvory::multilink
