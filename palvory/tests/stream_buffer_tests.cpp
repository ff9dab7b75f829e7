// The receive buffer: delimiters, partial frames, the cap, bad frames skipped.

#include <gtest/gtest.h>

#include "palvory/src/crc.hpp"
#include "palvory/src/gfdi.hpp"
#include "palvory/src/stream_buffer.hpp"
#include "palvory/tests/hex.hpp"

namespace palvory::gfdi {
namespace {

using test::Bytes;
using test::hex;

// A bare frame without COBS coding or delimiters; its payload starts at index 4, after two bytes
// of length and two of id.
const Bytes kAck = build_ack(5050, 0);

// next_frame has three outcomes: an error, no whole frame yet, or a frame. ASSERT macros need a
// void function, hence EXPECT and an empty Frame on failure.
Frame next(StreamBuffer& buffer) {
    auto f = buffer.next_frame();
    EXPECT_TRUE(f.has_value()) << f.error().text();
    EXPECT_TRUE(f->has_value());
    return f && *f ? **f : Frame{};
}

// An error gives false, so a bad frame cannot pass for an empty buffer.
bool nothing(StreamBuffer& buffer) {
    auto f = buffer.next_frame();
    return f.has_value() && !f->has_value();
}

TEST(StreamBuffer, LeadingZerosAndPartialFrames) {
    StreamBuffer buffer;
    EXPECT_TRUE(nothing(buffer));
    const Bytes wrapped = wrap_cobs(kAck);
    // The extra zeros form empty frames, which must be skipped without an error.
    ASSERT_TRUE(buffer.extend(test::concat({hex("00 00"), wrapped})));
    Frame f = next(buffer);
    EXPECT_EQ(f.message_id, kResponse);
    // The acknowledged id 5050 is 0x13BA, low byte first, followed by the status 0.
    EXPECT_EQ(f.payload, hex("BA 13 00"));
    EXPECT_TRUE(nothing(buffer));
    EXPECT_TRUE(buffer.empty());

    // Junk, one 0x00 and a frame without its closing 0x00: nothing until the closing byte.
    ASSERT_TRUE(buffer.extend(hex("77 88 00")));
    // Both delimiters are cut off: the 0x00 after the junk opens this frame. Asking twice below
    // shows that a fruitless call keeps the partial bytes.
    ASSERT_TRUE(buffer.extend(Bytes(wrapped.begin() + 1, wrapped.end() - 1)));
    EXPECT_TRUE(nothing(buffer));
    EXPECT_TRUE(nothing(buffer));
    ASSERT_TRUE(buffer.extend(hex("00")));
    EXPECT_EQ(next(buffer).message_id, kResponse);
    EXPECT_TRUE(nothing(buffer));
}

TEST(StreamBuffer, TwoFramesInOneExtendAndCompactIds) {
    StreamBuffer buffer;
    // 0x8A24: compact 5036, sequence 10.
    Bytes compact = hex("07 00 24 8A 42");
    // The length 7 counts itself, the id, one payload byte and these two CRC bytes. The CRC covers
    // the five bytes before it and is stored low byte first.
    compact.push_back(0), compact.push_back(0);
    const auto crc = crc16({compact.data(), 5});
    compact[5] = static_cast<std::uint8_t>(crc), compact[6] = static_cast<std::uint8_t>(crc >> 8);
    ASSERT_TRUE(buffer.extend(test::concat({wrap_cobs(kAck), wrap_cobs(compact)})));
    EXPECT_EQ(next(buffer).message_id, kResponse);
    Frame f = next(buffer);
    // The top bit of 0x8A24 marks the compact form: 0x24 + 5000 = 5036, and 0x8A without that bit
    // is 10.
    EXPECT_EQ(f.message_id, 5036);
    EXPECT_EQ(f.sequence, 10);
    EXPECT_TRUE(f.compact);
    EXPECT_EQ(f.payload, hex("42"));
}

TEST(StreamBuffer, CapEmptiesTheBuffer) {
    StreamBuffer buffer;
    ASSERT_TRUE(buffer.extend(Bytes(65'000, 0xAA)));
    // 65,000 + 600 passes the capacity of 65,536. The refusal also drops the bytes already held,
    // and the error carries the size of the refused chunk.
    auto over = buffer.extend(Bytes(600, 0xAA));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().text(), "frame too short: 600 bytes (minimum 0)");
    EXPECT_TRUE(buffer.empty());

    ASSERT_TRUE(buffer.extend(Bytes(65'000, 0xAA)));
    // Filling to exactly 65,536 is allowed; one byte more is not.
    ASSERT_TRUE(buffer.extend(Bytes(536, 0xAA)));
    EXPECT_EQ(buffer.size(), StreamBuffer::kCapacity);
    EXPECT_FALSE(buffer.extend(hex("AA")).has_value());
    EXPECT_TRUE(buffer.empty());
}

TEST(StreamBuffer, BadFramesAreRemovedAndTheNextOneRead) {
    Bytes corrupt = kAck;
    corrupt[4] ^= 0x01;  // payload changed, CRC kept
    struct Case {
        const char* name;
        Bytes bad;  // delimited bytes of the bad frame
        const char* text;
    };
    // The COBS code 05 promises four data bytes but two follow. The short frame decodes well, yet
    // has less than the six bytes of length, id and CRC.
    const Case cases[] = {
        {"crc", wrap_cobs(corrupt), "CRC mismatch: expected 0x8e00, got 0x4e51"},
        {"cobs", hex("00 05 11 22 00"), "COBS decode failed"},
        {"short", wrap_cobs(hex("01 02 03 04 05")), "frame too short: 5 bytes (minimum 6)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBuffer buffer;
        ASSERT_TRUE(buffer.extend(test::concat({c.bad, wrap_cobs(kAck)})));
        auto f = buffer.next_frame();
        ASSERT_FALSE(f.has_value());
        EXPECT_EQ(f.error().text(), c.text);
        // The error is given once and the bad frame is gone, so the same buffer goes on to the
        // good one.
        EXPECT_EQ(next(buffer).message_id, kResponse);
        EXPECT_TRUE(nothing(buffer));
    }
}

}  // namespace
}  // namespace palvory::gfdi
