#pragma once
// Little-endian numbers in byte buffers: every MultiLink, GFDI and fragment field is one.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace palvory {

template <std::unsigned_integral T>
void put_le(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The caller has checked that sizeof(T) bytes follow `at`.
template <std::unsigned_integral T>
T get_le(std::span<const std::uint8_t> in, std::size_t at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(in[at + i]) << (8 * i));
    return value;
}

}  // namespace palvory
