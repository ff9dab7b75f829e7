#pragma once
// The Mevo's numbers: big-endian two's-complement INT16, INT24 and INT32, and FLOAT40 (a
// signed 16-bit exponent and a signed 24-bit mantissa, value m * 2^(e - 23)).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrum/src/bytes.hpp"
#include "kestrum/src/error.hpp"

namespace kestrum {

// Readers fail with PayloadTooShort naming the form ("INT16", "INT24", "FLOAT40") when
// offset + width exceeds the payload.
tl::expected<std::int16_t, WireError> read_int16(ByteView payload, std::size_t offset);
tl::expected<double, WireError> read_int16_scaled(ByteView payload, std::size_t offset, double scale);
tl::expected<double, WireError> read_int24_scaled(ByteView payload, std::size_t offset, double scale);
tl::expected<double, WireError> read_float40(ByteView payload, std::size_t offset);

void write_int16(Bytes& out, std::int16_t value);
// The low 24 bits; higher bits are dropped.
void write_int24(Bytes& out, std::int32_t value);
void write_int32(Bytes& out, std::int32_t value);
// Zero (either sign) is five zero bytes; otherwise the mantissa keeps the top 22 fraction
// bits, truncated toward zero.
void write_float40(Bytes& out, double value);

double float40_value(std::int16_t exponent, std::int32_t mantissa);

// Fixed-offset reads for decoders that have checked the payload length once; a read beyond
// the end gives 0 rather than touching memory it does not own.
class PayloadReader {
public:
    explicit PayloadReader(ByteView payload) : p_(payload) {}

    std::size_t size() const { return p_.size(); }
    std::uint8_t u8(std::size_t at) const { return at < p_.size() ? p_[at] : 0; }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(u8(at) << 8 | u8(at + 1)); }
    std::int16_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
    std::uint32_t u24(std::size_t at) const {
        return static_cast<std::uint32_t>(u8(at)) << 16 | static_cast<std::uint32_t>(u8(at + 1)) << 8 | u8(at + 2);
    }
    std::int32_t i24(std::size_t at) const {
        const std::uint32_t u = u24(at);
        return u & 0x800000u ? static_cast<std::int32_t>(u) - 0x1000000 : static_cast<std::int32_t>(u);
    }
    std::uint32_t u32(std::size_t at) const { return u16(at) << 16 | u16(at + 2); }
    bool flag(std::size_t at) const { return u8(at) != 0; }
    // Scaled values divide by the literal scale, so 1420 / 100 is exactly 14.2.
    double i16_div(std::size_t at, double scale) const { return static_cast<double>(i16(at)) / scale; }
    double i24_div(std::size_t at, double scale) const { return static_cast<double>(i24(at)) / scale; }
    double f40(std::size_t at) const { return float40_value(i16(at), i24(at + 2)); }

private:
    ByteView p_;
};

// The length check every decoder makes before reading.
inline tl::expected<PayloadReader, WireError> need(ByteView payload, std::size_t min, std::string_view msg_type) {
    if (payload.size() < min) return tl::unexpected(WireError::payload_too_short(msg_type, min, payload.size()));
    return PayloadReader(payload);
}

// A double as a device integer: clamped to the type's range, NaN as 0, fraction truncated.
template <class Int>
Int saturate(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (value >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

}  // namespace kestrum
