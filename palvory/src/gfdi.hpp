#pragma once
// GFDI frames (length, message id, payload, CRC-16) and the messages of the R10 link: the
// host's builders and the parsers of what the device sends.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "palvory/src/error.hpp"

namespace palvory::gfdi {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kResponse = 5000;
inline constexpr std::uint16_t kDeviceInfo = 5024;
inline constexpr std::uint16_t kProtobufRequest = 5043;
inline constexpr std::uint16_t kProtobufResponse = 5044;
inline constexpr std::uint16_t kCapabilities = 5050;

inline constexpr std::size_t kFrameOverhead = 6;     // length, id, CRC
inline constexpr std::size_t kFragHeaderSize = 14;
inline constexpr std::size_t kDeviceInfoFixed = 12;

struct Frame {
    std::uint16_t message_id = 0;  // expanded from the compact form
    std::uint8_t sequence = 0;     // only meaningful when compact
    bool compact = false;
    Bytes payload;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// Length (payload + 6), id, payload, CRC over all of it.
Bytes build_frame(std::uint16_t message_id, std::span<const std::uint8_t> payload);
// 0x00, the COBS encoding of the frame, 0x00.
Bytes wrap_cobs(std::span<const std::uint8_t> frame);

// A 5000 response: answered id, status, data.
Bytes build_ack(std::uint16_t answered_id, std::uint8_t status, std::span<const std::uint8_t> data = {});
// The host's answer to 5024, naming the host.
Bytes build_device_info_response();
// The host's 5050, announcing capability 30 only.
Bytes build_host_capabilities();
// A 5043 carrying the whole message in one fragment.
Bytes build_protobuf_request(std::uint16_t request_id, std::span<const std::uint8_t> message);

// Reads the id field of a decoded frame at offset 2 (compact ids are low byte + 5000).
Frame frame_from_decoded(std::span<const std::uint8_t> decoded);

struct DeviceInfo {
    std::uint16_t protocol_version = 0;
    std::uint16_t product_number = 0;
    std::uint32_t unit_number = 0;
    std::uint16_t software_version = 0;
    std::uint16_t max_packet_size = 0;
    std::string bluetooth_name;
    std::string device_name;
    std::string device_model;
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};
tl::expected<DeviceInfo, error::Error> parse_device_info(std::span<const std::uint8_t> payload);

// Announced capability numbers, ascending.
std::vector<std::uint32_t> parse_capabilities(std::span<const std::uint8_t> payload);

struct FragHeader {
    std::uint16_t request_id = 0;
    std::uint32_t data_offset = 0;
    std::uint32_t total_length = 0;
    std::uint32_t chunk_length = 0;
    friend bool operator==(const FragHeader&, const FragHeader&) = default;
};
struct FragMessage {
    FragHeader header;
    std::span<const std::uint8_t> body;  // into the payload given to the parser
};
tl::expected<FragMessage, error::Error> parse_frag_header(std::span<const std::uint8_t> payload);

}  // namespace palvory::gfdi
