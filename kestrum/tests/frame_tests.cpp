#include <random>

#include <gtest/gtest.h>

#include "kestrum/src/error.hpp"
#include "kestrum/src/frame.hpp"
#include "kestrum/tests/hex.hpp"

namespace kestrum {
namespace {

using test::hex;
using test::to_hex;

TEST(Frame, WorkedExamplesEncodeAndParse) {
    struct Case {
        RawFrame frame;
        const char* wire;
    };
    const Case cases[] = {
        {{hex("01 01"), BusAddr::Avr, BusAddr::App, 0xAA}, "F0 30 10 AA 01 01 00 EC F1"},
        // The type byte is stuffed and its escape pair counts in the checksum.
        {{hex("01 00"), BusAddr::Dsp, BusAddr::App, 0xFD}, "F0 40 10 FD 03 01 00 01 51 F1"},
        // The checksum's low byte is stuffed.
        {{hex("02 00 09"), BusAddr::Avr, BusAddr::App, 0xA5}, "F0 30 10 A5 02 00 09 00 FD 01 F1"},
        {{{}, BusAddr::Pi, BusAddr::Dsp, 0x01}, "F0 12 40 01 00 53 F1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(c.frame.encode()), c.wire);
        const auto parsed = RawFrame::parse(hex(c.wire));
        ASSERT_TRUE(parsed) << c.wire << ": " << parsed.error().text();
        EXPECT_EQ(*parsed, c.frame);
    }
}

TEST(Frame, RandomFramesRoundTrip) {
    std::mt19937 rng(11);
    const BusAddr addrs[] = {BusAddr::App, BusAddr::Pi, BusAddr::Avr, BusAddr::Dsp};
    for (int i = 0; i < 3000; ++i) {
        RawFrame f;
        f.dest = addrs[rng() % 4];
        f.src = addrs[rng() % 4];
        f.type_id = static_cast<std::uint8_t>(rng());
        f.payload.resize(rng() % 301);
        // Bias toward the bytes that must be stuffed.
        for (auto& b : f.payload) b = rng() % 4 == 0 ? static_cast<std::uint8_t>(0xF0 + rng() % 14) : static_cast<std::uint8_t>(rng());
        const Bytes wire = f.encode();
        EXPECT_LE(wire.size(), 2 * (f.payload.size() + 5) + 2);
        for (std::size_t k = 1; k + 1 < wire.size(); ++k) {
            ASSERT_TRUE(wire[k] != 0xF0 && wire[k] != 0xF1 && wire[k] != 0xFA) << "unstuffed marker inside";
        }
        const auto back = RawFrame::parse(wire);
        ASSERT_TRUE(back) << back.error().text();
        ASSERT_EQ(*back, f);
    }
}

TEST(Frame, StuffingTable) {
    EXPECT_EQ(to_hex(stuff_bytes(hex("F0 F1 FD FA FB 00"))), "FD 01 FD 02 FD 03 FD 04 FB 00");
    EXPECT_TRUE(stuff_bytes({}).empty());
}

TEST(Frame, ParseErrors) {
    struct Case {
        const char* wire;
        const char* text;
    };
    const Case cases[] = {
        {"F0 30 10 AA 00 F1", "frame too short (6 bytes, minimum 7)"},
        {"F0 FD 01 FD 01 FD 01 F1", "frame too short (8 bytes, minimum 7)"},
        {"AA 30 10 AA 01 01 00 EC F1", "missing start marker (expected 0xF0, got 0xAA)"},
        {"F0 30 10 AA 01 01 00 EC F2", "missing end marker (expected 0xF1)"},
        {"F0 30 10 AA 01 01 00 FD F1", "invalid escape sequence 0xFD 0x00 at offset 6"},
        {"F0 30 10 AA FD 05 01 00 EC F1", "invalid escape sequence 0xFD 0x05 at offset 3"},
        {"F0 30 10 AA 01 01 00 ED F1", "checksum mismatch (expected 0x00ED, computed 0x00EC)"},
        // The sum over the unstuffed bytes (0x40+0x10+0xFD+0x01+0x00) is not what the device sends.
        {"F0 40 10 FD 03 01 00 01 4E F1", "checksum mismatch (expected 0x014E, computed 0x0151)"},
        {"F0 11 10 AA 01 01 00 CD F1", "unknown bus address 0x11"},
        {"F0 30 11 AA 01 01 00 ED F1", "unknown bus address 0x11"},
    };
    for (const auto& c : cases) {
        const auto r = RawFrame::parse(hex(c.wire));
        ASSERT_FALSE(r) << c.wire;
        EXPECT_EQ(r.error().text(), c.text) << c.wire;
    }
    // Unescaped 0xF0, 0xF1 and 0xFA inside a frame are data, as the device sends them.
    const auto lax = RawFrame::parse(hex("F0 30 10 AA F0 FA 02 D4 F1"));
    ASSERT_TRUE(lax) << lax.error().text();
    EXPECT_EQ(to_hex(lax->payload), "F0 FA");
}

TEST(Splitter, CutsTheStreamAtMarkers) {
    FrameSplitter s;
    // Leading noise is dropped; the partial frame waits.
    EXPECT_TRUE(s.feed(hex("00 11 F0 30")).empty());
    EXPECT_EQ(s.buffered(), 2u);
    auto frames = s.feed(hex("10 AA 01 01 00 EC F1 F0"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(to_hex(frames[0]), "F0 30 10 AA 01 01 00 EC F1");
    EXPECT_EQ(s.buffered(), 1u);  // the next start marker is kept

    frames = s.feed(hex("40 10 FD 03 01 00 01 51 F1 F0 30 10 A5 02 00 09 00 FD 01 F1"));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(to_hex(frames[0]), "F0 40 10 FD 03 01 00 01 51 F1");
    EXPECT_EQ(to_hex(frames[1]), "F0 30 10 A5 02 00 09 00 FD 01 F1");

    EXPECT_TRUE(s.feed(hex("01 02 03")).empty());
    EXPECT_EQ(s.buffered(), 0u);  // nothing without a start marker is kept

    // A second start marker does not start a new frame.
    frames = s.feed(hex("F0 30 F0 30 10 AA 01 01 00 EC F1"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 11u);
    EXPECT_FALSE(RawFrame::parse(frames[0]));
}

TEST(Splitter, OneByteAtATime) {
    FrameSplitter s;
    const Bytes wire = hex("F0 30 10 AA 01 01 00 EC F1 F0 40 10 FD 03 01 00 01 51 F1");
    std::vector<Bytes> frames;
    for (const auto b : wire) s.feed_into(ByteView(&b, 1), frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(RawFrame::parse(frames[0]));
    EXPECT_TRUE(RawFrame::parse(frames[1]));
}

TEST(Splitter, CapBoundsMemoryAndResyncs) {
    FrameSplitter s;
    int episodes = 0;
    s.on_overflow = [&](std::size_t) { ++episodes; };
    const Bytes chunk(4096, 0x55);
    EXPECT_TRUE(s.feed(hex("F0")).empty());
    for (int i = 0; i < 100; ++i) {  // 400 KiB without an end marker
        EXPECT_TRUE(s.feed(chunk).empty());
        ASSERT_LE(s.buffered(), FrameSplitter::kDefaultCap);
        ASSERT_LE(s.capacity(), 2 * FrameSplitter::kDefaultCap + 2 * chunk.size());
    }
    EXPECT_EQ(episodes, 1);  // reported once per episode
    auto frames = s.feed(hex("F0 30 10 AA 01 01 00 EC F1"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(RawFrame::parse(frames[0]));

    // A new episode after a good frame is reported again.
    s.feed(hex("F0"));
    for (int i = 0; i < 20; ++i) s.feed(chunk);
    EXPECT_EQ(episodes, 2);
}

}  // namespace
}  // namespace kestrum
