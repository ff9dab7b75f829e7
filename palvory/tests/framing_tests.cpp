// CRC, COBS, MultiLink and GFDI: every builder byte for byte, the parsers, the error texts.

#include <string_view>

#include <gtest/gtest.h>

#include "palvory/src/cobs.hpp"
#include "palvory/src/crc.hpp"
#include "palvory/src/error.hpp"
#include "palvory/src/gfdi.hpp"
#include "palvory/src/multilink.hpp"
#include "palvory/tests/hex.hpp"

namespace palvory {
namespace {

using test::Bytes;
using test::hex;
using test::to_hex;

TEST(Crc16, CheckValueAndAckFrame) {
    constexpr std::string_view check = "123456789";
    // 0xBB3D is the well-known CRC-16/ARC check value for these nine ASCII digits, so it ties the
    // routine to that exact variant.
    EXPECT_EQ(gfdi::crc16({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xBB3D);
    // These seven bytes are the acknowledgement built in BuildersByteForByte without its CRC;
    // 0x4E51 goes out low byte first, as 51 4e.
    EXPECT_EQ(gfdi::crc16(hex("09 00 88 13 BA 13 00")), 0x4E51);
    EXPECT_EQ(gfdi::crc16({}), 0);
}

TEST(Cobs, EncodesAndDecodesTable) {
    Bytes run254(254);
    // For i from 0 to 253 this gives 1 to 254, so the run holds no zero and fills exactly one
    // maximal COBS block.
    for (std::size_t i = 0; i < run254.size(); ++i) run254[i] = static_cast<std::uint8_t>(i % 255 + 1);
    struct Case {
        const char* name;
        Bytes data;
        Bytes encoded;
    };
    // A code byte counts itself plus the data up to the next zero: 11 22 00 33 becomes 03 11 22,
    // then 02 33. The last block's implied zero is not data, so input ending in zero needs a
    // closing 01. Code FF carries 254 bytes and implies no zero, hence the separate 01 when a zero
    // follows a full run, and no extra block when the data ends there.
    const Case cases[] = {
        {"empty", {}, {}},
        {"one zero", hex("00"), hex("01 01")},
        {"zeros", hex("00 00 00"), hex("01 01 01 01")},
        {"zeros inside", hex("11 22 00 33"), hex("03 11 22 02 33")},
        {"ends with zero", hex("11 22 00"), hex("03 11 22 01")},
        {"254 bytes", run254, test::concat({hex("FF"), run254})},
        {"254 bytes then zero and more", test::concat({run254, hex("00 AA")}),
         test::concat({hex("FF"), run254, hex("01 02 AA")})},
        {"255 bytes", test::concat({run254, hex("AA")}), test::concat({hex("FF"), run254, hex("02 AA")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_hex(cobs::encode(c.data)), to_hex(c.encoded));
        auto back = cobs::decode(c.encoded);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(to_hex(*back), to_hex(c.data));
    }
}

TEST(Cobs, DecodeStopsAtZeroCodeAndRejectsOverrun) {
    // The block before the 0x00 code still gets its implied zero; what follows is ignored.
    EXPECT_EQ(to_hex(*cobs::decode(hex("03 11 22 00 05 99"))), "11 22 00");
    // A zero code in first place ends decoding at once with an empty result, which is a success
    // and not an error.
    EXPECT_EQ(to_hex(*cobs::decode(hex("00 03 11 22"))), "");
    // Code 05 promises four data bytes and only two follow; FF below promises 254 and gets one.
    EXPECT_FALSE(cobs::decode(hex("05 11 22")).has_value());
    EXPECT_FALSE(cobs::decode(hex("FF 01")).has_value());
    EXPECT_EQ(cobs::DecodeError::text(), "COBS decode error: malformed input");
}

TEST(MultiLink, RegisterChunkAndStrip) {
    EXPECT_EQ(to_hex(multilink::build_register(1, 1)), "00 00 01 00 00 00 00 00 00 00 01 00 00");

    Bytes data(40);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    // The limit of 20 includes the handle byte, so each packet has room for 19 data bytes: 40
    // splits into 19, 19 and 2, and the last packet is 3 long.
    auto packets = multilink::chunk_with_handle(data, 9, 20);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].size(), 20u);
    EXPECT_EQ(packets[1].size(), 20u);
    EXPECT_EQ(packets[2].size(), 3u);
    for (const auto& p : packets) EXPECT_EQ(p[0], 9);
    EXPECT_EQ(packets[1][1], 19);  // pieces follow in order
    // 0x26 and 0x27 are 38 and 39, the last two values of the input.
    EXPECT_EQ(to_hex(packets[2]), "09 26 27");

    EXPECT_EQ(multilink::chunk_with_handle(Bytes(12, 0xAA), 5, 20).front().size(), 13u);
    EXPECT_EQ(multilink::chunk_with_handle(Bytes(12, 0xAA), 5, 20).size(), 1u);
    EXPECT_TRUE(multilink::chunk_with_handle({}, 5, 20).empty());
    // A limit of 1 or 0 leaves no room for data beside the handle, so the result is no packets at
    // all. A limit of 2, tested below, is the smallest that works, with one data byte per packet.
    EXPECT_TRUE(multilink::chunk_with_handle(data, 5, 1).empty());
    EXPECT_TRUE(multilink::chunk_with_handle(data, 5, 0).empty());
    EXPECT_EQ(multilink::chunk_with_handle(hex("AA BB"), 5, 2).size(), 2u);

    const Bytes packet = hex("05 AA BB");
    // Begin and end come from two separate calls, which is valid only while both results view the
    // bytes of packet itself; returning copies would break this line.
    EXPECT_EQ(to_hex(Bytes(multilink::strip_handle(packet, 5)->begin(), multilink::strip_handle(packet, 5)->end())),
              "aa bb");
    EXPECT_FALSE(multilink::strip_handle(packet, 4).has_value());
    // A packet with nothing but its handle gives an empty body, while an empty packet gives no
    // result, even for handle 0.
    EXPECT_TRUE(multilink::strip_handle(hex("05"), 5)->empty());
    EXPECT_FALSE(multilink::strip_handle({}, 0).has_value());
}

TEST(Gfdi, BuildersByteForByte) {
    const auto ack = gfdi::build_ack(5050, 0);
    // Length 9 counts the whole frame, itself and the CRC included. Then come 0x1388 (5000), the
    // acknowledged id 0x13BA (5050), the status and the CRC, with each 16-bit number low byte
    // first.
    EXPECT_EQ(to_hex(ack), "09 00 88 13 ba 13 00 51 4e");
    // COBS runs over the finished frame, CRC included; wrap_cobs then adds a zero delimiter at
    // both ends.
    EXPECT_EQ(to_hex(cobs::encode(ack)), "02 09 05 88 13 ba 13 03 51 4e");
    EXPECT_EQ(to_hex(gfdi::wrap_cobs(ack)), "00 02 09 05 88 13 ba 13 03 51 4e 00");

    const auto info = gfdi::build_device_info_response();
    ASSERT_EQ(info.size(), 47u);
    // The CRC is left off here and recomputed below. Each text follows its own length byte: 0a, 05
    // and 07 stand before ten, five and seven characters.
    EXPECT_EQ(to_hex(Bytes(info.begin(), info.end() - 2)),
              "2f 00 88 13 a0 13 00 96 00 ff ff ff ff ff ff 64 00 ff ff "
              "0a 6c 6f 61 6d 63 75 74 74 65 72 05 4c 69 6e 75 78 07 44 65 73 6b 74 6f 70 01");
    EXPECT_EQ(gfdi::crc16({info.data(), info.size() - 2}), info[45] | info[46] << 8);

    const auto caps = gfdi::build_host_capabilities();
    EXPECT_EQ(to_hex(Bytes(caps.begin(), caps.end() - 2)),
              "14 00 ba 13 0d 00 00 00 40 00 00 00 00 00 00 00 00 00");
    // Offset 4 skips the frame length and message id, and 14 bytes cover the count byte 0d plus
    // its 13 bitmap bytes, stopping before the CRC. The 40 is bit 6 of bitmap byte 3, so 3 * 8 + 6
    // = 30.
    EXPECT_EQ(gfdi::parse_capabilities({caps.data() + 4, 14}), std::vector<std::uint32_t>{30});

    const auto request = gfdi::build_protobuf_request(2, hex("B2 02 02 1A 00"));
    EXPECT_EQ(to_hex(Bytes(request.begin(), request.end() - 2)),
              "19 00 b3 13 02 00 00 00 00 00 05 00 00 00 05 00 00 00 b2 02 02 1a 00");
    // Six bytes print as 6 * 3 - 1 = 17 characters. The extra payload byte raises the length from
    // 9 to 10.
    EXPECT_EQ(to_hex(gfdi::build_ack(5011, 0, hex("00"))).substr(0, 17), "0a 00 88 13 93 13");
}

TEST(Gfdi, CompactIds) {
    // The id field reads 0x8A24. Its top bit marks the compact form, the rest of the high byte is
    // the sequence (0x0A = 10), and the low byte is added to 5000: 0x24 = 36 gives 5036.
    auto frame = gfdi::frame_from_decoded(hex("08 00 24 8A EE 00 00"));
    EXPECT_EQ(frame.message_id, 5036);
    EXPECT_EQ(frame.sequence, 10);
    EXPECT_TRUE(frame.compact);
    EXPECT_EQ(to_hex(frame.payload), "ee");
    // 0x13A0 has its top bit clear, so it is the full id 5024 as it stands.
    frame = gfdi::frame_from_decoded(hex("06 00 A0 13 00 00"));
    EXPECT_EQ(frame.message_id, 5024);
    EXPECT_FALSE(frame.compact);
    EXPECT_TRUE(frame.payload.empty());
}

TEST(Gfdi, ParseDeviceInfo) {
    // Twelve bytes are just the fixed part; texts missing after it come back empty and do not fail
    // the parse.
    auto info = gfdi::parse_device_info(Bytes(12, 0));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->bluetooth_name, "");
    EXPECT_EQ(info->device_model, "");

    auto short_info = gfdi::parse_device_info(Bytes(11, 0));
    ASSERT_FALSE(short_info.has_value());
    EXPECT_EQ(short_info.error().text(), "frame too short: 11 bytes (minimum 12)");

    // Texts: one whole, one with invalid UTF-8, one cut short (only its length byte is used).
    info = gfdi::parse_device_info(test::concat(
        {hex("96 00 01 02 03 04 05 06 07 00 08 00"), hex("03 52 31 30"), hex("02 41 FF"), hex("09 41")}));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->protocol_version, 150);
    // The unit number is read from offsets 4 to 7, low byte first.
    EXPECT_EQ(info->unit_number, 0x06050403u);
    EXPECT_EQ(info->bluetooth_name, "R10");
    // EF BF BD is U+FFFD in UTF-8, the replacement for the invalid byte FF.
    EXPECT_EQ(info->device_name, "A\xEF\xBF\xBD");
    EXPECT_EQ(info->device_model, "");
}

TEST(Gfdi, ParseCapabilitiesAndFragHeader) {
    using Caps = std::vector<std::uint32_t>;
    // Capability numbers are byte index times 8 plus bit index: bit 0 of 01 is 0, and bit 7 of the
    // second byte is 15.
    EXPECT_EQ(gfdi::parse_capabilities(hex("02 01 80")), (Caps{0, 15}));
    // The count promises five bytes but one is present, so only its eight bits are reported.
    EXPECT_EQ(gfdi::parse_capabilities(hex("05 FF")), (Caps{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(gfdi::parse_capabilities({}), Caps{});

    auto too_short = gfdi::parse_frag_header(Bytes(13, 0));
    ASSERT_FALSE(too_short.has_value());
    EXPECT_EQ(too_short.error().text(), "frame too short: 13 bytes (minimum 14)");

    // The fixed header takes 14 bytes, which leaves AA BB CC as the body although the chunk length
    // says 16.
    const Bytes payload = hex("07 00 00 00 00 00 03 00 00 00 10 00 00 00 AA BB CC");
    auto msg = gfdi::parse_frag_header(payload);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->header.request_id, 7);
    EXPECT_EQ(msg->header.total_length, 3u);
    EXPECT_EQ(msg->header.chunk_length, 16u);
    EXPECT_EQ(msg->body.size(), 3u);  // cut at the payload's end

    // A chunk length near 2^32 must not wrap around to a short body.
    msg = gfdi::parse_frag_header(hex("07 00 00 00 00 00 00 00 00 00 F5 FF FF FF AA BB CC"));
    // In 32-bit arithmetic 14 + 0xFFFFFFF5 would come to 3, an end that lies inside the header.
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->body.size(), 3u);
    msg = gfdi::parse_frag_header(hex("07 00 00 00 00 00 00 00 00 00 01 00 00 00 AA BB CC"));
    // A chunk length smaller than what remains does limit the body: BB and CC are left out.
    EXPECT_EQ(msg->body.size(), 1u);
}

TEST(Error, Texts) {
    using namespace error;
    struct Case {
        Error error;
        const char* text;
    };
    // The protobuf path is stored innermost first and printed outermost first, so Smart leads the
    // text.
    const Case cases[] = {
        {Error::crc(0x1234, 0x00FF), "CRC mismatch: expected 0x1234, got 0x00ff"},
        {Error::cobs(), "COBS decode failed"},
        {Error::frame_too_short(3, 6), "frame too short: 3 bytes (minimum 6)"},
        {Error::nak(5043, 2), "GFDI NAK for message 5043: status 2"},
        {Error::multilink_register(3), "MultiLink registration failed: status 3"},
        {Error::protobuf(proto::DecodeError{"truncated varint",
                                            {{"EventSharingService", "alert_notification"}, {"Smart", "event_sharing"}}}),
         "protobuf decode failed: Smart.event_sharing: EventSharingService.alert_notification: truncated varint"},
        {Error::handshake_timeout(), "handshake timeout"},
        {Error::transport(IoError{orvane::io::Kind::BrokenPipe, "BLE background thread exited"}),
         "transport error: BLE background thread exited"},
        {Error{Code::Bluetooth, "timed out"}, "bluetooth: timed out"},
        {Error{Code::NoAdapter, {}}, "no BLE adapter found"},
        {Error{Code::DeviceNotFound, {}}, "no Garmin R10 found \u2014 pair at OS level first"},
        {Error{Code::CharacteristicNotFound, "6A4E2820"},
         "characteristic 6A4E2820 not found \u2014 is the R10 connected and paired?"},
        {Error{Code::Cancelled, {}}, "device search cancelled"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(Error::crc(0, 0).code, Code::Crc);
    EXPECT_EQ(Error::transport(IoError{}).code, Code::Transport);
    EXPECT_EQ(text(Code::Nak), "GFDI NAK");
    EXPECT_TRUE(Error::multilink_register(1).ends_session());
    EXPECT_TRUE(Error::handshake_timeout().ends_session());
    EXPECT_TRUE(Error::transport(IoError{}).ends_session());
    // A refused message or a damaged frame leaves the session running, unlike the failures checked
    // around these two.
    EXPECT_FALSE(Error::nak(0, 0).ends_session());
    EXPECT_FALSE(Error::crc(0, 0).ends_session());
    EXPECT_TRUE((Error{Code::DeviceNotFound, {}}).ends_session());
}

}  // namespace
}  // namespace palvory
