/*
 * Computes the check value by table lookup on four bits at a time, keeping no state between calls.
 */
#include "palvory/src/crc.hpp"

#include <array>

namespace palvory::gfdi {

namespace {

constexpr std::array<std::uint16_t, 16> kTable = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400,
};

}  // namespace

// Each byte's low nibble goes in before its high one. Passing an earlier result as crc continues
// it, so two pieces give the same value as both joined.
std::uint16_t crc16(std::span<const std::uint8_t> data, std::uint16_t crc) {
    for (std::uint8_t byte : data) {
        crc = static_cast<std::uint16_t>((crc >> 4) ^ kTable[crc & 0xF] ^ kTable[byte & 0xF]);
        crc = static_cast<std::uint16_t>((crc >> 4) ^ kTable[crc & 0xF] ^ kTable[byte >> 4]);
    }
    return crc;
}

}  // namespace palvory::gfdi
