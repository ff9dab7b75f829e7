#pragma once
// COBS byte stuffing (Cheshire and Baker): a frame without 0x00 bytes, so that 0x00 can
// delimit frames on the link.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace palvory::cobs {

// A block that runs past the end of its input.
struct DecodeError {
    static constexpr std::string_view text() { return "COBS decode error: malformed input"; }
    friend bool operator==(DecodeError, DecodeError) = default;
};

// The encoding without delimiters; empty input gives empty output.
std::vector<std::uint8_t> encode(std::span<const std::uint8_t> data);

// Stops at a 0x00 code byte and ignores what follows it.
tl::expected<std::vector<std::uint8_t>, DecodeError> decode(std::span<const std::uint8_t> data);

}  // namespace palvory::cobs
