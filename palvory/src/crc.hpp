#pragma once
// CRC-16/ARC as the FIT file format computes it, a nibble at a time: the check value of
// GFDI frames.

#include <cstdint>
#include <span>

namespace palvory::gfdi {

std::uint16_t crc16(std::span<const std::uint8_t> data, std::uint16_t crc = 0);

}  // namespace palvory::gfdi
