#pragma once
// Byte buffers as the wire layer passes them around.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrum {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace kestrum
