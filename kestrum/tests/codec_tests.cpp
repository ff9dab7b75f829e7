/*
 * Checks the byte-level codec: numbers are written big-endian into a byte buffer, compared as hex
 * text, and read back from an offset. The writers append to the buffer, so successive writes are
 * checked as one string. The free read functions return either a value or a range error, while
 * PayloadReader returns plain numbers and takes bytes past the end as zero. Lossy text decoding
 * and trimming of control bytes are covered last.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "kestrum/src/codec.hpp"
#include "kestrum/src/text.hpp"
#include "kestrum/tests/hex.hpp"

namespace kestrum {
namespace {

using test::hex;
using test::to_hex;

struct Float40Case {
    double written;
    const char* bytes;
    double read_back;
};

TEST(Float40, TableWritesAndReadsBack) {
    // FLOAT40 is a signed 16-bit exponent e followed by a signed 24-bit mantissa m, worth m * 2^(e
    // - 23). For 100.0 the bytes give e = 7 and m = 0x640000 = 6553600, and 6553600 / 65536 = 100.
    const Float40Case cases[] = {
        {1.0, "00 01 40 00 00", 1.0},
        {-1.0, "00 01 C0 00 00", -1.0},
        {0.5, "00 00 40 00 00", 0.5},
        {-2.5, "00 02 B0 00 00", -2.5},
        {100.0, "00 07 64 00 00", 100.0},
        // Truncated, not rounded: 0.8 reads back just below.
        {0.8, "00 00 66 66 66", 6710886.0 / 8388608.0},
        {0.0381, "FF FC 4E 07 5F", 5113695.0 / 8388608.0 / 16.0},
        {0.0, "00 00 00 00 00", 0.0},
        {-0.0, "00 00 00 00 00", 0.0},
    };
    for (const auto& c : cases) {
        Bytes out;
        write_float40(out, c.written);
        EXPECT_EQ(to_hex(out), c.bytes) << c.written;
        const auto back = read_float40(hex(c.bytes), 0);
        ASSERT_TRUE(back) << c.bytes;
        EXPECT_EQ(*back, c.read_back) << c.bytes;
    }
    EXPECT_LT(*read_float40(hex("00 00 66 66 66"), 0), 0.8);
}

TEST(Float40, ZeroAndExtremeMantissas) {
    EXPECT_EQ(*read_float40(hex("00 05 00 00 00"), 0), 0.0);
    EXPECT_EQ(*read_float40(hex("7F FF 00 00 00"), 0), 0.0);
    EXPECT_EQ(*read_float40(hex("00 03 80 00 00"), 0), -8.0);  // -2^e, never written
    Bytes out;
    // The largest double below 1.0 must truncate to mantissa 0x7FFFFF; rounding up would give
    // 0x800000, which is negative as a signed 24-bit number.
    write_float40(out, std::nextafter(1.0, 0.0));
    EXPECT_EQ(to_hex(out), "00 00 7F FF FF");
    // Far exponents saturate to infinity or zero without undefined behaviour.
    EXPECT_TRUE(std::isinf(*read_float40(hex("7F FF 40 00 00"), 0)));
    EXPECT_EQ(*read_float40(hex("80 00 40 00 00"), 0), 0.0);
}

TEST(Float40, RoundTripLosesOnlyTheDroppedBits) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-60, 60);
    for (int i = 0; i < 2000; ++i) {
        const double x = std::ldexp(mantissa(rng), exponent(rng));
        // The relative error below divides by x, so a zero draw is skipped.
        if (x == 0.0) continue;
        Bytes out;
        write_float40(out, x);
        const double back = *read_float40(out, 0);
        // A normalised mantissa is at least 2^22 in magnitude and truncation drops less than one
        // unit of it, so the relative error stays under 2^-22.
        EXPECT_LE(std::fabs(back - x) / std::fabs(x), std::ldexp(1.0, -22)) << x;
        EXPECT_LE(std::fabs(back), std::fabs(x)) << x;  // toward zero
    }
}

TEST(Float40, NonFiniteValuesWriteWithoutUndefinedBehaviour) {
    for (const double x : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()}) {
        Bytes out;
        write_float40(out, x);
        // FLOAT40 has no encoding for infinity or NaN, so the test pins the field width and leaves
        // the bytes open.
        EXPECT_EQ(out.size(), 5u);
    }
}

TEST(Readers, OutOfRangeReadsNameTheForm) {
    const Bytes seven(7, 0);
    // The size reported is offset plus field width, here 3 + 5 = 8, not the width alone.
    const auto f = read_float40(seven, 3);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), "payload too short for FLOAT40: need 8 bytes, got 7");
    EXPECT_EQ(read_int16(hex("01"), 0).error().text(), "payload too short for INT16: need 2 bytes, got 1");
    EXPECT_EQ(read_int24_scaled(hex("01 02"), 0, 1).error().text(),
              "payload too short for INT24: need 3 bytes, got 2");
    EXPECT_EQ(read_int16_scaled(seven, 100, 1).error().need, 102u);
}

TEST(Integers, Int24SignAndWriters) {
    Bytes out;
    write_int24(out, -1);
    write_int24(out, 1000);
    // Only the low 24 bits are kept: 0x1234567 goes out as 23 45 67.
    write_int24(out, 0x1234567);
    EXPECT_EQ(to_hex(out), "FF FF FF 00 03 E8 23 45 67");
    EXPECT_EQ(*read_int24_scaled(hex("FF FF FF"), 0, 1000), -0.001);
    EXPECT_EQ(*read_int24_scaled(hex("80 00 00"), 0, 1), -8388608.0);
    EXPECT_EQ(*read_int24_scaled(hex("7F FF FF"), 0, 1), 8388607.0);
    EXPECT_EQ(*read_int16(hex("FF 9C"), 0), -100);
    out.clear();
    write_int16(out, -2);
    write_int32(out, 0x01020304);
    write_int32(out, -1);
    EXPECT_EQ(to_hex(out), "FF FE 01 02 03 04 FF FF FF FF");
}

TEST(Integers, ScaledValuesDivideByTheLiteralScale) {
    // 1420 * 0.01 is 14.200000000000001; the division gives exactly 14.2.
    EXPECT_EQ(*read_int24_scaled(hex("00 05 8C"), 0, 100), 14.2);
    EXPECT_EQ(*read_int16_scaled(hex("FF 9C"), 0, 10), -10.0);
    EXPECT_EQ(PayloadReader(hex("00 00 07")).i24_div(0, 100), 0.07);
}

// Conversion truncates toward zero, clamps to the target's range and maps NaN to 0, cases where a
// plain cast from double could be undefined.
TEST(Integers, SaturatingConversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(saturate<std::uint16_t>(nan), 0);
    EXPECT_EQ(saturate<std::uint16_t>(-5.0), 0);
    EXPECT_EQ(saturate<std::uint16_t>(65535.9), 65535);
    EXPECT_EQ(saturate<std::uint16_t>(1e300), 65535);
    EXPECT_EQ(saturate<std::uint16_t>(2438.9), 2438);
    EXPECT_EQ(saturate<std::uint8_t>(inf), 255);
    EXPECT_EQ(saturate<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturate<std::int32_t>(-7.9), -7);
}

TEST(PayloadReader, ReadsBeyondTheEndGiveZero) {
    const Bytes two = hex("12 34");
    const PayloadReader r(two);
    EXPECT_EQ(r.u16(0), 0x1234);
    EXPECT_EQ(r.u8(2), 0);
    // Missing bytes count as zero one by one, so the 0x34 that is present still lands in the top
    // byte.
    EXPECT_EQ(r.u24(1), 0x340000u);
    EXPECT_EQ(r.f40(100), 0.0);
}

TEST(DeviceText, LossyDecodingReplacesMaximalSubparts) {
    struct Case {
        const char* bytes;
        std::string text;
    };
    // The replacement character is split from the following "A" because A is a hex digit and would
    // otherwise be absorbed into the \xBD escape.
    const Case cases[] = {
        {"48 69", "Hi"},
        {"48 00 69", std::string("H\0i", 3)},
        {"E2 82 41", "\xEF\xBF\xBD" "A"},            // one truncated sequence, one replacement
        {"C0 AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // never-valid lead bytes: one each
        {"ED A0 80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"F0 9F 98 80", "\xF0\x9F\x98\x80"},
        {"F0 9F 98", "\xEF\xBF\xBD"},
        {"FF 41", "\xEF\xBF\xBD" "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_text(hex(c.bytes)), c.text) << c.bytes;
    EXPECT_EQ(to_hex(trim_controls(hex("00 0A 48 69 0D 00"))), "48 69");
    // 0x20 is the first byte that is not trimmed; 0x1F still is.
    EXPECT_EQ(to_hex(trim_controls(hex("1F 20 41 20 1F"))), "20 41 20");
    EXPECT_TRUE(trim_controls(hex("00 01 02")).empty());
}

}  // namespace
}  // namespace kestrum
