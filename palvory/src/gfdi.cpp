/*
 * Builds the host's messages and takes apart the device's. The message builders assemble a payload
 * and end in build_frame, which adds length, id and CRC; wrap_cobs puts a finished frame between
 * zero delimiters. In the other direction frame_from_decoded splits a frame whose COBS encoding is
 * already undone, and the parsers read its payload. The functions share no state.
 */
#include "palvory/src/gfdi.hpp"

#include <algorithm>
#include <string_view>

#include "json/src/lossy.hpp"
#include "palvory/src/bytes.hpp"
#include "palvory/src/cobs.hpp"
#include "palvory/src/crc.hpp"

namespace palvory::gfdi {

Bytes build_frame(std::uint16_t message_id, std::span<const std::uint8_t> payload) {
    Bytes out;
    out.reserve(payload.size() + kFrameOverhead);
    // The length counts the whole frame, itself and the CRC included: a 3-byte payload gives 9.
    // The field has 16 bits, so a payload may hold at most 65529 bytes.
    put_le(out, static_cast<std::uint16_t>(payload.size() + kFrameOverhead));
    put_le(out, message_id);
    out.insert(out.end(), payload.begin(), payload.end());
    // The CRC is computed before it is appended, so it covers length, id and payload but not
    // itself.
    put_le(out, crc16(out));
    return out;
}

Bytes wrap_cobs(std::span<const std::uint8_t> frame) {
    Bytes encoded = cobs::encode(frame);
    Bytes out;
    out.reserve(encoded.size() + 2);
    // The encoding has no zero inside, so these two zeros mark the frame's edges unambiguously.
    out.push_back(0x00);
    out.insert(out.end(), encoded.begin(), encoded.end());
    out.push_back(0x00);
    return out;
}

Bytes build_ack(std::uint16_t answered_id, std::uint8_t status, std::span<const std::uint8_t> data) {
    Bytes payload;
    payload.reserve(3 + data.size());
    put_le(payload, answered_id);
    payload.push_back(status);
    payload.insert(payload.end(), data.begin(), data.end());
    return build_frame(kResponse, payload);
}

namespace {

void put_text(Bytes& out, std::string_view text) {
    // One byte holds the length, so a text may have at most 255 bytes.
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

Bytes build_device_info_response() {
    Bytes data;
    // These five values take 2 + 2 + 4 + 2 + 2 = 12 bytes, in the order parse_device_info reads
    // them; the integer types fix each width.
    put_le(data, std::uint16_t{150});         // protocol version
    put_le(data, std::uint16_t{0xFFFF});      // product number
    put_le(data, std::uint32_t{0xFFFFFFFF});  // unit number
    put_le(data, std::uint16_t{100});         // software version
    put_le(data, std::uint16_t{0xFFFF});      // maximum packet size
    put_text(data, "loamcutter");
    put_text(data, "Linux");
    put_text(data, "Desktop");
    data.push_back(0x01);
    return build_ack(kDeviceInfo, 0, data);
}

Bytes build_host_capabilities() {
    // 13 bitmap bytes; bit 6 of byte 3 is capability 30.
    Bytes payload(14, 0x00);
    // The first byte counts the bitmap bytes after it, so bitmap byte 3 sits at index 4, and its
    // bit 6 is number 8 * 3 + 6 = 30.
    payload[0] = 13;
    payload[4] = 0x40;
    return build_frame(kCapabilities, payload);
}

Bytes build_protobuf_request(std::uint16_t request_id, std::span<const std::uint8_t> message) {
    const auto len = static_cast<std::uint32_t>(message.size());
    Bytes payload;
    payload.reserve(kFragHeaderSize + message.size());
    put_le(payload, request_id);
    // Offset 0 with equal total and chunk lengths says that this fragment is the complete message.
    put_le(payload, std::uint32_t{0});
    put_le(payload, len);
    put_le(payload, len);
    payload.insert(payload.end(), message.begin(), message.end());
    return build_frame(kProtobufRequest, payload);
}

// Needs at least 6 bytes, as the payload is what lies between the first 4 and the last 2. The
// length and CRC fields are not read here. Compact id 0x8318 gives message 0x18 + 5000 = 5024 and
// sequence 3.
Frame frame_from_decoded(std::span<const std::uint8_t> decoded) {
    Frame frame;
    const auto id = get_le<std::uint16_t>(decoded, 2);
    if (id & 0x8000) {
        frame.message_id = static_cast<std::uint16_t>((id & 0xFF) + 5000);
        frame.sequence = static_cast<std::uint8_t>((id >> 8) & 0x7F);
        frame.compact = true;
    } else {
        frame.message_id = id;
    }
    frame.payload.assign(decoded.begin() + 4, decoded.end() - 2);
    return frame;
}

namespace {

// A length byte and that many bytes; a text cut short is empty and only its length byte is used.
std::string take_text(std::span<const std::uint8_t> payload, std::size_t& at) {
    if (at >= payload.size()) return {};
    const std::size_t len = payload[at];
    // The check above leaves at least the length byte, so this subtraction cannot wrap.
    if (payload.size() - at - 1 < len) {
        ++at;
        return {};
    }
    std::string_view raw(reinterpret_cast<const char*>(payload.data() + at + 1), len);
    at += 1 + len;
    return json::lossy_utf8(raw);
}

}  // namespace

tl::expected<DeviceInfo, error::Error> parse_device_info(std::span<const std::uint8_t> payload) {
    if (payload.size() < kDeviceInfoFixed)
        return error::fail(error::Error::frame_too_short(payload.size(), kDeviceInfoFixed));
    DeviceInfo info;
    info.protocol_version = get_le<std::uint16_t>(payload, 0);
    info.product_number = get_le<std::uint16_t>(payload, 2);
    info.unit_number = get_le<std::uint32_t>(payload, 4);
    info.software_version = get_le<std::uint16_t>(payload, 8);
    info.max_packet_size = get_le<std::uint16_t>(payload, 10);
    std::size_t at = kDeviceInfoFixed;
    // The three texts share the cursor, so their order matters. A text past the end of the payload
    // comes out empty without failing the parse.
    info.bluetooth_name = take_text(payload, at);
    info.device_name = take_text(payload, at);
    info.device_model = take_text(payload, at);
    return info;
}

std::vector<std::uint32_t> parse_capabilities(std::span<const std::uint8_t> payload) {
    std::vector<std::uint32_t> caps;
    if (payload.empty()) return caps;
    // A count larger than the payload is cut to what arrived, and bytes after the counted ones are
    // ignored.
    const std::size_t end = std::min(payload.size(), std::size_t{1} + payload[0]);
    for (std::size_t k = 1; k < end; ++k)
        for (unsigned b = 0; b < 8; ++b)
            if (payload[k] & (1u << b)) caps.push_back(static_cast<std::uint32_t>(8 * (k - 1) + b));
    return caps;
}

tl::expected<FragMessage, error::Error> parse_frag_header(std::span<const std::uint8_t> payload) {
    if (payload.size() < kFragHeaderSize)
        return error::fail(error::Error::frame_too_short(payload.size(), kFragHeaderSize));
    FragMessage msg;
    msg.header.request_id = get_le<std::uint16_t>(payload, 0);
    msg.header.data_offset = get_le<std::uint32_t>(payload, 2);
    msg.header.total_length = get_le<std::uint32_t>(payload, 6);
    msg.header.chunk_length = get_le<std::uint32_t>(payload, 10);
    // 64-bit sum: a chunk length near 2^32 must not wrap around.
    const std::uint64_t end = std::min<std::uint64_t>(payload.size(), kFragHeaderSize + std::uint64_t{msg.header.chunk_length});
    // Both bounds of end are at least 14, so the subtraction cannot wrap; in 32 bits, 0xFFFFFFFF +
    // 14 would have become 13. A payload cut short gives a body shorter than chunk_length, which
    // keeps the announced value.
    msg.body = payload.subspan(kFragHeaderSize, static_cast<std::size_t>(end) - kFragHeaderSize);
    return msg;
}

}  // namespace palvory::gfdi
