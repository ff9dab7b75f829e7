/*
 * Reads numbers at given offsets of a payload and appends numbers to a byte buffer, high byte
 * first. Each read passes through one bounds check, and its conversion runs only when that
 * succeeds; otherwise the caller gets the error. The wider writers build on the narrower ones.
 */
#include "kestrum/src/codec.hpp"

#include <bit>
#include <cmath>

namespace kestrum {

namespace {

tl::expected<PayloadReader, WireError> fits(ByteView payload, std::size_t offset, std::size_t width,
                                            std::string_view form) {
    // offset + width cannot wrap: payloads are far smaller than the size type.
    if (offset > payload.size() || payload.size() - offset < width) {
        return tl::unexpected(WireError::payload_too_short(form, offset + width, payload.size()));
    }
    return PayloadReader(payload);
}

}  // namespace

double float40_value(std::int16_t exponent, std::int32_t mantissa) {
    // A large exponent makes the scale infinite, and zero times infinity would be NaN.
    if (mantissa == 0) return 0.0;
    return static_cast<double>(mantissa) * std::ldexp(1.0, static_cast<int>(exponent) - 23);
}

tl::expected<std::int16_t, WireError> read_int16(ByteView payload, std::size_t offset) {
    return fits(payload, offset, 2, "INT16").map([&](const PayloadReader& r) { return r.i16(offset); });
}

tl::expected<double, WireError> read_int16_scaled(ByteView payload, std::size_t offset, double scale) {
    return fits(payload, offset, 2, "INT16").map([&](const PayloadReader& r) { return r.i16_div(offset, scale); });
}

tl::expected<double, WireError> read_int24_scaled(ByteView payload, std::size_t offset, double scale) {
    return fits(payload, offset, 3, "INT24").map([&](const PayloadReader& r) { return r.i24_div(offset, scale); });
}

tl::expected<double, WireError> read_float40(ByteView payload, std::size_t offset) {
    return fits(payload, offset, 5, "FLOAT40").map([&](const PayloadReader& r) { return r.f40(offset); });
}

void write_int16(Bytes& out, std::int16_t value) {
    const auto u = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u));
}

// Keeps the low 24 bits in two's complement, so values outside -8388608 to 8388607 lose their high
// bits.
void write_int24(Bytes& out, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    out.push_back(static_cast<std::uint8_t>(u >> 16));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u));
}

void write_int32(Bytes& out, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    out.push_back(static_cast<std::uint8_t>(u >> 24));
    write_int24(out, static_cast<std::int32_t>(u & 0xFFFFFFu));
}

void write_float40(Bytes& out, double value) {
    // Negative zero also compares equal here, so its sign is dropped.
    if (value == 0.0) {
        out.insert(out.end(), 5, 0);
        return;
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    write_int16(out, static_cast<std::int16_t>(biased - 1022));
    // The implicit leading one becomes bit 22 and the top 22 fraction bits follow, the rest being
    // cut off. For 1.0 the exponent is 1 and the mantissa 0x400000, which float40_value turns back
    // into 2^22 * 2^-22.
    const auto magnitude = static_cast<std::int32_t>(0x400000 + (fraction >> 30));
    write_int24(out, std::signbit(value) ? -magnitude : magnitude);
}

}  // namespace kestrum
