#pragma once
// The MultiLink channel layer: the registration request, and the one-byte handle in front of
// every data packet.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace palvory::multilink {

using Bytes = std::vector<std::uint8_t>;

// The 13-byte register request.
Bytes build_register(std::uint64_t client_id, std::uint16_t service_id);

// The data cut into pieces of at most (max_packet - 1) bytes, each behind the handle byte.
// Empty data or a maximum packet below 2 gives no packet.
std::vector<Bytes> chunk_with_handle(std::span<const std::uint8_t> data, std::uint8_t handle,
                                     std::size_t max_packet);

// The packet without its first byte when that byte is the handle; nothing otherwise.
std::optional<std::span<const std::uint8_t>> strip_handle(std::span<const std::uint8_t> packet,
                                                           std::uint8_t handle);

}  // namespace palvory::multilink
