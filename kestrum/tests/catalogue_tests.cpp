/*
 * Pins the device protocol byte by byte: what commands encode to, which record a received type and
 * source decode to, how short a payload may be, and the exact debug and error texts. Some tests
 * hand a RawFrame straight to Message::decode, which leaves framing and checksum out; others build
 * wire bytes with frame_bytes and run decode_wire over the whole path. The expectations are
 * literals, so a reworded text or a moved length limit fails here. The last test holds the rule
 * that a network password stays out of debug output.
 */
#include <gtest/gtest.h>

#include "kestrum/src/envelope.hpp"
#include "kestrum/src/protocol/command.hpp"
#include "kestrum/src/protocol/message.hpp"
#include "kestrum/tests/hex.hpp"

namespace kestrum {
namespace {

using namespace protocol;
using test::hex;
using test::payload;
using test::to_hex;

// A frame as the device would send it, addressed to the app, with delimiters, byte stuffing and
// checksum added by encode.
Bytes frame_bytes(BusAddr src, std::uint8_t type, Bytes body) {
    return RawFrame{std::move(body), BusAddr::App, src, type}.encode();
}

// In most rows the first payload byte counts the bytes after it, as in 02 00 09; the bare queries
// are empty, and stored calibration bytes and the sensor bytes go out unchanged. Byte order
// differs by field: the radar range 2438 is 09 86, high byte first, while the last TimeSync field
// 0x0607 goes out as 07 06.
TEST(Commands, TypeIdsAndPayloads) {
    CamConfig cam;
    cam.resolution_width = 1280;
    struct Case {
        Command command;
        std::uint8_t type_id;
        const char* payload;
    };
    const Case cases[] = {
        {StatusPoll{false}, 0xAA, "01 01"},
        {StatusPoll{true}, 0xAA, "01 03"},
        {ModeSet{9}, 0xA5, "02 00 09"},
        {AvrConfigCmd{true}, 0xB0, "01 01"},
        {AvrConfigCmd{false}, 0xB0, "01 00"},
        {ParamReadReq{12}, 0xBE, "03 00 00 0C"},
        {ParamValue{6, ParamValue::Int24{2}}, 0xBF, "06 00 00 06 00 00 02"},
        {ParamValue{15, ParamValue::Float40{0.8}}, 0xBF, "08 00 00 0F 00 00 66 66 66"},
        {RadarCal{2438, 0}, 0xA4, "06 09 86 00 00 00 00"},
        {DspQuery{}, 0x48, ""},
        {ConfigQuery{}, 0x21, ""},
        {AvrConfigQuery{}, 0x23, ""},
        {DevInfoReq{}, 0x67, ""},
        {ProdInfoReq{8}, 0xFD, "01 08"},
        {NetConfigReq{false}, 0xDE, "01 00"},
        {NetConfigReq{true}, 0xDE, "01 08"},
        {CalParamReq{}, 0xD0, "02 00 08"},
        {CalDataReq::factory(), 0xD2, "09 00 00 03 00 00 00 00 00 A5"},
        {CalDataReq{7, CalDataReq::encode_post_shot()}, 0xD2, "09 00 00 07 00 00 00 00 00 00"},
        {CalDataReq{1, hex("FF 01")}, 0xD2, "FF 01"},  // exactly as stored
        {TimeSync{0x01020304, 5, 0x0607}, 0x9B, "08 00 01 02 03 04 05 07 06"},
        {CamState{1}, 0x81, "01 01"},
        {CamConfigReq{}, 0x83, "02 01 05"},
        {SensorAct{hex("AB CD EF")}, 0x90, "AB CD EF"},
        {ShotDataAck{}, 0x69, ""},
        {ShotResultReq{}, 0x6D, ""},
    };
    // The command's debug text goes with the byte checks, since a failure inside the loop would
    // not otherwise say which row it came from.
    for (const auto& c : cases) {
        const RawFrame f = c.command.encode(BusAddr::Avr);
        EXPECT_EQ(f.type_id, c.type_id) << c.command.debug();
        EXPECT_EQ(to_hex(f.payload), c.payload) << c.command.debug();
        EXPECT_EQ(f.src, BusAddr::App);
        EXPECT_EQ(f.dest, BusAddr::Avr);
    }
    const Bytes cam_payload = Command(cam).payload();
    EXPECT_EQ(Command(cam).type_id(), 0x82);
    // Asserted rather than expected, because the lines below index into the payload. The first
    // byte is 0x33, 51, the bytes that follow it; the width 1280 is 0x0500 at offset 2.
    ASSERT_EQ(cam_payload.size(), 52u);
    EXPECT_EQ(cam_payload[0], 0x33);
    EXPECT_EQ(to_hex(ByteView(cam_payload).subspan(2, 2)), "05 00");
}

// The number before B is the payload size in decimal, so 0B means no bytes, and the bar is left
// out with them. A long payload is cut and ends in dots, but its full size, 52, still shows.
TEST(Commands, DebugHex) {
    EXPECT_EQ(Command(ModeSet{9}).debug_hex(BusAddr::Avr), "APP\u2192AVR 0xA5 3B | 020009");
    EXPECT_EQ(Command(DevInfoReq{}).debug_hex(BusAddr::Dsp), "APP\u2192DSP 0x67 0B");
    EXPECT_EQ(Command(CamConfig{}).debug_hex(BusAddr::Pi),
              "APP\u2192PI 0x82 52B | 3300000000000000000000000000000000000000...");
    EXPECT_EQ(Command(StatusPoll{true}).debug(), "StatusPoll(StatusPoll { pi_mode: true })");
    EXPECT_EQ(Command(ShotDataAck{}).debug(), "ShotDataAck");
}

// Type 0xAA is shared by three status records, and the frame's source picks between them. The app
// is not a source with a status of its own, so its frame comes out as Unknown and not as an error.
TEST(Messages, StatusDispatchesBySource) {
    const Bytes avr = payload(25);
    const auto m = [](BusAddr src, Bytes p) { return Message::decode(RawFrame{std::move(p), BusAddr::App, src, 0xAA}); };
    EXPECT_TRUE(m(BusAddr::Avr, avr)->is<AvrStatus>());
    EXPECT_TRUE(m(BusAddr::Dsp, hex("12 34"))->is<DspStatus>());
    EXPECT_TRUE(m(BusAddr::Pi, {})->is<PiStatus>());
    const auto from_app = m(BusAddr::App, hex("01"));
    ASSERT_TRUE(from_app->is<Unknown>());
    // Debug forms print numbers in decimal: 170 is 0xAA.
    EXPECT_EQ(from_app->debug(), "Unknown { type_id: 170, src: App, payload: [1] }");
    // An AVR-sized status from the DSP is a DSP status; a DSP one from the AVR is too short.
    EXPECT_FALSE(m(BusAddr::Avr, hex("12 34")));
}

// A type without a decoder is kept with its source and payload, so that new device messages do not
// count as failures.
TEST(Messages, UnknownTypesAndRawKinds) {
    const auto u = Message::decode(RawFrame{{}, BusAddr::App, BusAddr::Dsp, 0x77});
    ASSERT_TRUE(u);
    const auto* unknown = u->get_if<Unknown>();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->type_id, 0x77);
    EXPECT_EQ(unknown->src, BusAddr::Dsp);
    EXPECT_TRUE(unknown->payload.empty());

    // 0xF0 travels stuffed as FD 01.
    const Bytes wire = frame_bytes(BusAddr::Dsp, 0xF0, hex("01 02"));
    // The checksum is taken over the stuffed bytes, without the delimiters: 10 + 40 + FD + 01 + 01
    // + 02 = 0x0151, sent high byte first.
    EXPECT_EQ(to_hex(wire), "F0 10 40 FD 01 01 02 01 51 F1");
    const auto dsp_debug = decode_wire(wire);
    ASSERT_TRUE(dsp_debug) << dsp_debug.error().text();
    EXPECT_EQ(dsp_debug->message.debug(), "DspDebug([1, 2])");
    EXPECT_EQ(dsp_debug->debug(), "DspDebug([1, 2]) [DSP 0xF0 2B | 0102]");

    const auto scan = decode_wire(frame_bytes(BusAddr::Pi, 0x87, hex("AA")));
    EXPECT_EQ(scan->message.debug(), "WifiScan { payload: [170] }");
    const auto nack = decode_wire(frame_bytes(BusAddr::Avr, 0x94, hex("02 30 B0")));
    // A refusal has the same layout as an acknowledgement, so both use the ConfigAck record and
    // only the outer name tells them apart. 48 and 176 are the bytes 30 and B0.
    EXPECT_EQ(nack->message.debug(), "ConfigNack(ConfigAck { bus_addr: 48, acked_cmd: 176 })");
    const auto ack = decode_wire(frame_bytes(BusAddr::Avr, 0xB1, hex("02 00 09")));
    EXPECT_EQ(ack->debug(), "ModeAck(ModeAck) [AVR 0xB1 3B | 020009]");
}

TEST(Messages, DecodeWireErrorTexts) {
    const auto short_status = decode_wire(frame_bytes(BusAddr::Avr, 0xAA, hex("01 02 03")));
    ASSERT_FALSE(short_status);
    EXPECT_EQ(short_status.error().text(), "payload too short for AvrStatus: need 25 bytes, got 3 | 010203");
    const auto bad_length = decode_wire(frame_bytes(BusAddr::Avr, 0xBF, hex("07 00 00 01")));
    // The lengths named here are not the size of the payload, which is 4 bytes: got 7 is its
    // leading length byte, which fits neither the 06 nor the 08 form.
    EXPECT_EQ(bad_length.error().text(), "unexpected payload length for ParamValue: expected 6, got 7 | 07000001");
    const auto bad_sum = decode_wire(hex("F0 30 10 AA 01 01 00 ED F1"));
    // 30 + 10 + AA + 01 + 01 gives 0xEC, one less than the frame claims. The frame fails before a
    // message is decoded, so no payload excerpt follows.
    EXPECT_EQ(bad_sum.error().text(), "checksum mismatch (expected 0x00ED, computed 0x00EC)");
    const Bytes long_payload = payload(20);
    const auto excerpt = decode_wire(frame_bytes(BusAddr::Avr, 0xAA, long_payload));
    EXPECT_EQ(excerpt.error().text(),
              "payload too short for AvrStatus: need 25 bytes, got 20 | 00000000000000000000000000000000...");
}

// Tries each row one byte below its minimum, where the error must name the record and both sizes,
// and again at exactly the minimum, where decoding must succeed. A limit that is off by one in
// either direction fails.
TEST(Messages, DecoderThresholds) {
    struct Case {
        std::uint8_t type;
        BusAddr src;
        std::size_t min;
        const char* name;
        Bytes head;  // first bytes that pick the form
    };
    const Case cases[] = {
        {0xAA, BusAddr::Avr, 25, "AvrStatus", {}},
        {0xAA, BusAddr::Dsp, 2, "DspStatus", {}},
        {0xAA, BusAddr::Dsp, 64, "DspStatus80", {0x80}},
        {0x95, BusAddr::Avr, 3, "ConfigAck", {}},
        {0x94, BusAddr::Avr, 3, "ConfigAck", {}},
        {0xB1, BusAddr::Avr, 3, "ModeAck", {}},
        {0xA5, BusAddr::Avr, 3, "ModeSet", {}},
        {0xBF, BusAddr::Avr, 7, "ParamValue(INT24)", {0x06}},
        {0xBF, BusAddr::Avr, 9, "ParamValue(FLOAT40)", {0x08}},
        {0xA4, BusAddr::Avr, 7, "RadarCal", {}},
        {0xA0, BusAddr::Dsp, 69, "ConfigResp", {}},
        {0xC8, BusAddr::Dsp, 3, "DspQueryResp", {}},
        {0x9B, BusAddr::Avr, 9, "TimeSync", {}},
        {0x81, BusAddr::Pi, 2, "CamState", {}},
        {0x82, BusAddr::Pi, 52, "CamConfig", {}},
        {0x84, BusAddr::Pi, 1, "CamImageAvail", {}},
        {0x84, BusAddr::Pi, 67, "CamImageAvail(long)", {0x42}},
        {0xD4, BusAddr::Dsp, 157, "FlightResult", {}},
        {0xE8, BusAddr::Dsp, 94, "FlightResultV1", {}},
        {0xED, BusAddr::Dsp, 167, "ClubResult", {}},
        {0xEF, BusAddr::Dsp, 138, "SpinResult", {}},
        {0xE9, BusAddr::Dsp, 82, "TrackingStatus", {}},
        {0xEC, BusAddr::Dsp, 4, "PrcData", {}},
    };
    for (const auto& c : cases) {
        const std::size_t short_len = c.min - 1;
        // A payload shorter than head would lose the byte that picks the form, and the error would
        // name another record. The tightest row is the short CamImageAvail, 0 bytes against an
        // empty head.
        if (short_len >= c.head.size()) {
            const auto fail = Message::decode(RawFrame{payload(short_len, c.head), BusAddr::App, c.src, c.type});
            ASSERT_FALSE(fail) << c.name;
            EXPECT_EQ(fail.error().msg_type, c.name);
            EXPECT_EQ(fail.error().need, c.min) << c.name;
            EXPECT_EQ(fail.error().got, short_len) << c.name;
        }
        const auto ok = Message::decode(RawFrame{payload(c.min, c.head), BusAddr::App, c.src, c.type});
        EXPECT_TRUE(ok) << c.name << ": " << (ok ? "" : ok.error().text());
    }
    // One byte fails as the record, whatever it is.
    const auto one = Message::decode(RawFrame{hex("80"), BusAddr::App, BusAddr::Dsp, 0xAA});
    // The 0x80 form with its 64-byte minimum is considered only once the 2 bytes of the plain
    // record are there.
    EXPECT_EQ(one.error().text(), "payload too short for DspStatus: need 2 bytes, got 1");
    const auto empty_param = Message::decode(RawFrame{{}, BusAddr::App, BusAddr::Avr, 0xBF});
    // Without a first byte the form is unknown, so the name carries no INT24 or FLOAT40.
    EXPECT_EQ(empty_param.error().text(), "payload too short for ParamValue: need 1 bytes, got 0");
    // Decoders that never fail take even an empty payload.
    for (const std::uint8_t type : {0xE3, 0xA2, 0xE7, 0xFD, 0xDE, 0xD1, 0xD3, 0x89, 0x87, 0xD9, 0xEE, 0xE5, 0xF0}) {
        // Cast to int because a uint8_t would be streamed as a character.
        EXPECT_TRUE(Message::decode(RawFrame{{}, BusAddr::App, BusAddr::Dsp, type})) << int(type);
    }
}

TEST(Messages, PasswordNeverShowsInDebugForms) {
    Bytes p = payload(53);
    const std::string ssid = "MevoNet", secret = "hunter22";
    std::copy(ssid.begin(), ssid.end(), p.begin() + 21);
    std::copy(secret.begin(), secret.end(), p.begin() + 37);
    const auto env = decode_wire(frame_bytes(BusAddr::Pi, 0xDE, p));
    ASSERT_TRUE(env);
    const auto* resp = env->message.get_if<NetConfigResp>();
    ASSERT_TRUE(resp);
    // The record itself keeps the password in clear, as its users need it, so the masking has to
    // happen in the debug forms. The unused bytes between the two names shrink to a single NUL.
    EXPECT_EQ(resp->text, ssid + '\0' + secret);
    // The envelope's form matters most: for other messages it appends the raw payload as hex,
    // which would give the password away even with the decoded text masked.
    for (const std::string& text : {env->debug(), env->message.debug(), resp->debug()}) {
        EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
        EXPECT_EQ(text.find("68756E746572"), std::string::npos) << text;  // nor as hex
        // The mask must be present too, so a form that merely drops the text does not pass.
        EXPECT_NE(text.find(kSecretMask), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kestrum
