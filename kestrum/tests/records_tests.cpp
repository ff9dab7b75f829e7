/*
 * Checks that device payloads decode into typed records and that some records encode back to the
 * same bytes. Most tests build a zero-filled payload of the exact or minimum size, patch
 * big-endian fields in at fixed offsets with put, then decode and compare. Decoders with a
 * required size return a result that may hold an error naming the record, whereas the text
 * records, SpeedProfile and ClubPrc return the record directly and come back empty when too little
 * data is present. Offsets and sizes here therefore document the wire layout.
 */
#include <gtest/gtest.h>

#include "kestrum/src/codec.hpp"
#include "kestrum/src/protocol/camera.hpp"
#include "kestrum/src/protocol/club.hpp"
#include "kestrum/src/protocol/config.hpp"
#include "kestrum/src/protocol/handshake.hpp"
#include "kestrum/src/protocol/shot.hpp"
#include "kestrum/src/protocol/status.hpp"
#include "kestrum/tests/hex.hpp"

namespace kestrum {
namespace {

using namespace protocol;
using test::hex;
using test::payload;
using test::to_hex;

// Overwrites bytes in place and does not grow p, so at + bytes.size() must not exceed p.size().
void put(Bytes& p, std::size_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), p.begin() + static_cast<std::ptrdiff_t>(at)); }
// The text is copied without a terminating NUL; tests rely on the payload's zero fill to end a
// short string.
void put(Bytes& p, std::size_t at, std::string_view text) { std::copy(text.begin(), text.end(), p.begin() + static_cast<std::ptrdiff_t>(at)); }

TEST(StatusRecords, DspForms) {
    const auto v46 = DspStatus::decode(hex("12 34"));
    ASSERT_TRUE(v46);
    EXPECT_EQ(v46->debug(), "V46(DspStatus46 { version: 0x12, state: 0x34, len: 2, payload: 12 34 })");
    EXPECT_EQ(v46->state(), 0x34);
    // A payload starting with 0x80 is held to the 64-byte form, so one byte short is an error and
    // not a fallback to the shorter form.
    EXPECT_EQ(DspStatus::decode(payload(63, {0x80})).error().text(), "payload too short for DspStatus80: need 64 bytes, got 63");
    Bytes p = payload(100, {0x80, 0x06});
    put(p, 4, hex("01 F4"));
    // Bytes 61 and 62 hold the power level, 0x0064 = 100, and byte 63 the external power flag,
    // which is why 64 bytes are needed.
    put(p, 61, hex("00 64 01"));
    const auto v80 = DspStatus::decode(p);
    ASSERT_TRUE(v80);
    const auto& s = std::get<DspStatus80>(v80->form);
    EXPECT_EQ(s.input_voltage_usb, 500);
    EXPECT_EQ(s.power_level, 100);
    EXPECT_TRUE(s.external_power);
    EXPECT_EQ(v80->state(), 6);
}

TEST(StatusRecords, AvrStatusFields) {
    Bytes p = payload(25, {1, 2, 3, 0, 0, 4});
    put(p, 8, hex("00 01 00"));        // full_app_id; byte 10 is also the temperature's exponent high byte
    put(p, 11, hex("05 59 00 00"));    // temperature 0x590000 * 2^(5 - 23) = 22.25
    put(p, 15, hex("00 01 C0 00 00"));  // tilt -1
    const auto s = AvrStatus::decode(p);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->full_app_id, 256);
    EXPECT_EQ(s->temperature, 22.25);
    EXPECT_EQ(s->tilt, -1.0);
    EXPECT_EQ(s->roll, 0.0);
    EXPECT_EQ(s->hw_id_lo, 4);
    // This also changes byte 10, which full_app_id shares, so only the temperature is checked
    // afterwards.
    put(p, 10, hex("7F 7F 00 00 00"));  // zero mantissa: 0.0 whatever the exponent
    EXPECT_EQ(AvrStatus::decode(p)->temperature, 0.0);
}

TEST(StatusRecords, TextTrimsControlBytesAtTheEndsOnly) {
    EXPECT_EQ(Text::decode(hex("00 0A 48 69 0D 00")).text, "Hi");
    EXPECT_EQ(Text::decode(hex("48 00 69")).text, std::string("H\0i", 3));
    EXPECT_EQ(Text::decode(hex("0A 0D")).text, "");
    // The debug form prints the embedded NUL as the two characters \0.
    EXPECT_EQ(Text::decode(hex("48 00 69")).debug(), "Text { text: \"H\\0i\" }");
}

TEST(ConfigRecords, EncodingsAndDecodings) {
    // The first byte counts the bytes after it and also tells the value kind: 6 is a three-byte id
    // plus an INT24, 8 the same id plus a FLOAT40.
    EXPECT_EQ(to_hex(ParamValue{6, ParamValue::Int24{2}}.encode()), "06 00 00 06 00 00 02");
    EXPECT_EQ(to_hex(ParamValue{15, ParamValue::Float40{0.8}}.encode()), "08 00 00 0F 00 00 66 66 66");
    EXPECT_EQ(to_hex(ParamValue{1, ParamValue::Int24{0x1234567}}.encode()), "06 00 00 01 23 45 67");
    const auto i = ParamValue::decode(hex("06 00 00 0A FF FF FE"));
    EXPECT_EQ(*i, (ParamValue{10, ParamValue::Int24{-2}}));
    EXPECT_EQ(i->debug(), "ParamValue { param_id: 10, value: Int24(-2) }");
    // The trailing EE lies past the nine bytes that length 8 announces and is ignored.
    const auto f = ParamValue::decode(hex("08 00 00 0F 00 01 40 00 00 EE"));
    EXPECT_EQ(f->debug(), "ParamValue { param_id: 15, value: Float40(1.0) }");
    EXPECT_EQ(ParamValue::decode(hex("07 00 00 01")).error().text(),
              "unexpected payload length for ParamValue: expected 6, got 7");
    EXPECT_EQ(to_hex(RadarCal{2438, 0}.encode()), "06 09 86 00 00 00 00");
    EXPECT_EQ(*RadarCal::decode(hex("06 09 86 00 07 00 00")), (RadarCal{2438, 7}));
    // One leading byte and 34 two-byte parameters make 69 bytes; parameter 33 sits at 1 + 33 * 2 =
    // 67.
    Bytes resp = payload(69);
    put(resp, 67, hex("FF FE"));
    put(resp, 1, hex("00 2A"));
    const auto c = ConfigResp::decode(resp);
    EXPECT_EQ(c->params[33], -2);
    EXPECT_EQ(c->params[0], 42);
    EXPECT_EQ(ConfigAck::decode(hex("02 30")).error().msg_type, "ConfigAck");
    EXPECT_EQ(*ModeSet::decode(hex("02 00 05")), ModeSet{5});
}

TEST(HandshakeRecords, DevInfoTexts) {
    // The payload size decides where the three 16-byte fields start: 28, 44 and 60 for 76 bytes,
    // one byte earlier for 75. Non-empty fields are joined with a single space.
    Bytes p76 = payload(76);
    put(p76, 28, "ABC");
    put(p76, 44, "DEF");
    put(p76, 60, "0123456789ABCDEF");  // 16 bytes without NUL: all read
    EXPECT_EQ(DevInfoResp::decode(p76).text, "ABC DEF 0123456789ABCDEF");
    Bytes p75 = payload(75);
    put(p75, 27, "ABC");
    put(p75, 59, "XYZ");  // the middle field starts with NUL and is dropped
    EXPECT_EQ(DevInfoResp::decode(p75).text, "ABC XYZ");
    // The first field would end at 27 + 16 = 43, so 42 bytes hold no complete field; the 'A' fill
    // shows that the empty result comes from the size, not from a NUL.
    Bytes p42 = payload(42, {}, 'A');
    EXPECT_EQ(DevInfoResp::decode(p42).text, "");
    Bytes p43 = payload(43);
    put(p43, 27, "one");
    EXPECT_EQ(DevInfoResp::decode(p43).text, "one");
}

TEST(HandshakeRecords, NetConfigFields) {
    Bytes p40 = payload(40);
    put(p40, 21, "Mevo-123");
    EXPECT_EQ(NetConfigResp::decode(p40).text, "Mevo-123");
    // The two 16-byte fields start at 21 and 37, so the second needs 37 + 16 = 53 bytes. A NUL
    // separates them in the text, and it stays when the first is empty so that the second cannot
    // be taken for the first.
    Bytes only_second = payload(53);
    put(only_second, 37, "secret");
    EXPECT_EQ(NetConfigResp::decode(only_second).text, std::string("\0secret", 7));  // the name stays empty
    Bytes both = payload(53);
    put(both, 21, "Mevo-123");
    put(both, 37, "secret");
    EXPECT_EQ(NetConfigResp::decode(both).text, std::string("Mevo-123\0secret", 15));
    EXPECT_EQ(NetConfigResp::decode(payload(36, {}, 'x')).text, "");
}

TEST(HandshakeRecords, TimeSyncProdInfoAndGenerations) {
    // The last field goes out low byte first, 0x0607 as 07 06, unlike the big-endian four-byte
    // field before it.
    EXPECT_EQ(to_hex(TimeSync{0x01020304, 5, 0x0607}.encode()), "08 00 01 02 03 04 05 07 06");
    EXPECT_EQ(*TimeSync::decode(hex("08 00 01 02 03 04 05 07 06")), (TimeSync{0x01020304, 5, 0x0607}));
    EXPECT_EQ(ProdInfoResp::decode(hex("41 42")).text, "AB");
    // The text stops at the first NUL, so a leading NUL gives an empty string instead of being
    // trimmed.
    EXPECT_EQ(ProdInfoResp::decode(hex("00 41 42")).text, "");
    EXPECT_EQ(ProdInfoResp::decode(hex("41 00 42")).text, "A");
    EXPECT_EQ(CalDataReq::decode(hex("09 00 00 07"))->sub_cmd, 7);
    EXPECT_EQ(CalDataReq::decode(hex("09 00 00")).error().msg_type, "CalDataReq");
    EXPECT_EQ(DeviceGen{0x80}.to_string(), "Mevo+ (0x80)");
    EXPECT_EQ(DeviceGen{0xC0}.to_string(), "Mevo Gen2 (0xC0)");
    EXPECT_EQ(DeviceGen{0x0A}.to_string(), "Unknown (0x0A)");
}

TEST(CameraRecords, ImageAvailForms) {
    const auto s = CamImageAvail::decode(hex("01 01"));
    EXPECT_TRUE(s->streaming_available);
    EXPECT_FALSE(s->fusion_available || s->video_available || s->streaming_timestamp || s->fusion_timestamp);
    // A missing flag byte reads as false and is not an error.
    EXPECT_FALSE(CamImageAvail::decode(hex("01"))->streaming_available);
    Bytes p = payload(67, {0x42, 0x01, 0x03});
    put(p, 3, "12:00:01");
    // A timestamp that fills its 32 bytes has no NUL and is read whole; 35 + 32 = 67 is also the
    // payload size.
    put(p, 35, std::string(32, '7'));
    const auto l = CamImageAvail::decode(p);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->streaming_available && l->fusion_available && l->video_available);
    EXPECT_EQ(l->streaming_timestamp, "12:00:01");
    EXPECT_EQ(l->fusion_timestamp, std::string(32, '7'));
    Bytes late = payload(67, {0x42});
    put(late, 4, "x");  // first byte NUL: absent
    EXPECT_EQ(CamImageAvail::decode(late)->streaming_timestamp, std::nullopt);
}

TEST(CameraRecords, CamConfigDecodeThenEncode) {
    Bytes p(52);
    // The step of 7 gives 52 distinct byte values, so a field that is swapped, shifted or dropped
    // shows up in the round-trip comparison.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
    p[0] = 0x33;
    // Flags are written back as 01, so the pattern bytes at these offsets must be 1 for the output
    // to match.
    for (const std::size_t flag : {1u, 18u, 34u}) p[flag] = 1;
    const Bytes f1 = hex("00 03 50 00 00"), f2 = hex("FF FE A0 00 00");  // canonical FLOAT40s
    put(p, 19, f1);
    put(p, 43, f2);
    const auto c = CamConfig::decode(p);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->raw_shutter_speed_max, 5.0);
    EXPECT_EQ(to_hex(c->encode()), to_hex(p));
    p[1] = 2;  // any non-zero byte is set, written back as 01
    EXPECT_TRUE(CamConfig::decode(p)->dynamic_config);
    EXPECT_EQ(CamConfig::decode(p)->encode()[1], 1);
}

TEST(ShotRecords, FlightResultLayout) {
    EXPECT_EQ(FlightResult::decode(payload(156)).error().text(),
              "payload too short for FlightResult: need 157 bytes, got 156");
    Bytes p = payload(200, {}, 0);
    put(p, 16, hex("FF FF FF"));  // launch_speed -0.001
    put(p, 25, hex("02 BF 20"));  // carry 180.0
    put(p, 43, hex("FF FF FF"));  // backspin -1
    put(p, 46, hex("80 00 00"));  // sidespin -8388608
    // The scale divides the fifteen three-byte coefficients that start at 112. With -2, a raw 10
    // gives -5 and a raw 6 gives -3; a scale of zero divides by 1, and 1000 turns 10 into 0.01.
    put(p, 109, hex("FF FF FE"));  // poly_scale -2
    put(p, 112, hex("00 00 0A"));
    put(p, 154, hex("00 00 06"));  // last coefficient (bytes 154..156)
    auto f = FlightResult::decode(p);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->launch_speed, -0.001);
    EXPECT_EQ(f->carry_distance, 180.0);
    EXPECT_EQ(f->backspin_rpm, -1);
    EXPECT_EQ(f->sidespin_rpm, -8388608);
    EXPECT_EQ(f->poly_x[0], -5.0);  // halved and negated
    EXPECT_EQ(f->poly_z[4], -3.0);
    put(p, 109, hex("00 00 00"));
    EXPECT_EQ(FlightResult::decode(p)->poly_x[0], 10.0);
    put(p, 109, hex("00 03 E8"));
    EXPECT_EQ(FlightResult::decode(p)->poly_x[0], 0.01);
}

TEST(ShotRecords, FlightResultV1PolyScale) {
    Bytes p = payload(94);
    put(p, 46, hex("FF FF FE"));
    put(p, 49, hex("00 00 0A"));
    put(p, 31, hex("00 00 05"));
    const auto f = FlightResultV1::decode(p);
    EXPECT_EQ(f->poly_x[0], 10.0);  // negative scales divide by 1 here
    // Drag is scaled by a million: 5 / 1000000.
    EXPECT_EQ(f->drag, 0.000005);
    EXPECT_FALSE(FlightResultV1::decode(payload(93)));
}

TEST(ShotRecords, SpinSpeedAndTracking) {
    Bytes spin = payload(138);
    put(spin, 132, hex("FF 9C"));
    // Antenna blocks start at byte 1 and take 21 bytes, three elements of 7. Antenna 4, element 2
    // is at 1 + 84 + 14 = 99 and holds 3000, then 1000 / 1000 = 1.0, then 5.
    put(spin, 1 + 21 * 4 + 7 * 2, hex("0B B8 00 03 E8 00 05"));
    const auto s = SpinResult::decode(spin);
    EXPECT_EQ(s->spin_axis, -10.0);
    EXPECT_EQ(s->antenna_data[4][2], (AntennaElement{3000, 1.0, 5}));

    EXPECT_EQ(SpeedProfile::decode(hex("07")), SpeedProfile{});
    EXPECT_EQ(SpeedProfile::decode(payload(11, {0, 9})).flags, 9);
    EXPECT_TRUE(SpeedProfile::decode(payload(11, {0, 9})).speeds.empty());
    EXPECT_TRUE(SpeedProfile::decode(payload(13)).speeds.empty());
    Bytes prof = payload(16, {0, 1, 2, 3});
    // Speeds are signed 16-bit values from byte 12 on, divided by the scale at byte 4: 100 / 10 =
    // 10 and -100 / 10 = -10. A zero scale divides by 1.
    put(prof, 4, hex("00 00 0A"));
    put(prof, 12, hex("00 64 FF 9C"));
    EXPECT_EQ(SpeedProfile::decode(prof).speeds, (std::vector<double>{10.0, -10.0}));
    put(prof, 4, hex("00 00 00"));
    EXPECT_EQ(SpeedProfile::decode(prof).speeds, (std::vector<double>{100.0, -100.0}));

    Bytes t = payload(82);
    // The same three bytes are read unsigned at 22 but signed at 67.
    put(t, 22, hex("FF FF FF"));
    put(t, 67, hex("FF FF FF"));
    const auto ts = TrackingStatus::decode(t);
    EXPECT_EQ(ts->pre_trig_buf_start, 16777215u);
    EXPECT_EQ(ts->radar_baseline, -1);
}

TEST(ShotRecords, ShotTexts) {
    const Bytes trigger = hex("0D 0A 42 41 4C 4C 20 54 52 49 47 47 45 52 00");
    EXPECT_EQ(ShotText::decode(trigger).text, "BALL TRIGGER");
    // This spells "BALL TRIGGERED": the longer wording counts as a trigger too, while the match
    // stays case-sensitive.
    EXPECT_TRUE(ShotText::decode(hex("42 41 4C 4C 20 54 52 49 47 47 45 52 45 44")).is_trigger());
    EXPECT_FALSE(ShotText{"ball trigger"}.is_trigger());
    EXPECT_TRUE(ShotText{"SHOT PROCESSED"}.is_processed());
    EXPECT_TRUE(ShotText{"STATE: IDLE"}.is_idle());
    EXPECT_EQ(ShotText::decode(hex("00 01")).text, "");
}

TEST(ClubRecords, ClubResultScales) {
    EXPECT_EQ(ClubResult::decode(payload(166)).error().need, 167u);
    Bytes p = payload(167);
    put(p, 5, hex("00 03 E8"));
    put(p, 23, hex("00 03 E8"));
    // Rows of three INT24 coefficients start at 50, so row 11, column 2 is at 50 + 99 + 6 = 155.
    // The scale at 47 is still zero and divides by 1; set to 2 it gives 7 / 2 = 3.5.
    put(p, 50 + 9 * 11 + 6, hex("00 00 07"));
    auto c = ClubResult::decode(p);
    EXPECT_EQ(c->pre_club_speed, 10.0);
    EXPECT_EQ(c->smash_factor, 1.0);
    EXPECT_EQ(c->poly_coeffs[11][2], 7.0);
    put(p, 47, hex("00 00 02"));
    EXPECT_EQ(ClubResult::decode(p)->poly_coeffs[11][2], 3.5);
}

TEST(ClubRecords, PrcCountsAreBoundedByThePayload) {
    // A point takes 60 bytes after a 4-byte header. The number decoded is the smallest of the
    // count byte, (length - 3) / 60 and the whole points present: for (243, 255, 200) these are
    // 255, 4 and 196 / 60 = 3. A length of 64 does not divide evenly and yields no points.
    const auto prc = [](std::uint8_t length, std::uint8_t count, std::size_t size) {
        return PrcData::decode(payload(size, {length, 0x00, 0x05, count}))->points.size();
    };
    EXPECT_EQ(prc(63, 1, 64), 1u);
    EXPECT_EQ(prc(64, 1, 64), 0u);
    EXPECT_EQ(prc(123, 2, 100), 1u);
    EXPECT_EQ(prc(123, 5, 124), 2u);
    EXPECT_EQ(prc(243, 255, 200), 3u);  // the count never drives the reading past the payload
    EXPECT_EQ(prc(63, 0, 64), 0u);
    EXPECT_EQ(PrcData::decode(payload(4, {63, 0x01, 0x02}))->sequence, 0x0102);
    EXPECT_EQ(PrcData::decode(payload(3)).error().msg_type, "PrcData");

    // There is no count byte here: 76-byte points follow the length byte directly. A remainder in
    // the length is dropped, so 255 gives 3 points, and 100 bytes have room for 99 / 76 = 1.
    const auto club = [](std::uint8_t length, std::size_t size) {
        return ClubPrc::decode(payload(size, {length})).points.size();
    };
    EXPECT_EQ(club(152, 153), 2u);
    EXPECT_EQ(club(152, 100), 1u);
    EXPECT_EQ(club(75, 200), 0u);
    EXPECT_EQ(club(255, 1000), 3u);
    EXPECT_EQ(ClubPrc::decode({}).points.size(), 0u);
}

TEST(ClubRecords, PeakScaleAndRequest) {
    Bytes p = payload(64, {63, 0, 1, 1});
    // Peaks are signed 24-bit fractions of 10000: 0x7FFFFF gives 10000 * 8388607 / 8388608, just
    // below full scale, and 0x800000 gives exactly -10000.
    put(p, 4 + 42, hex("7F FF FF 80 00 00"));
    const auto d = PrcData::decode(p);
    ASSERT_EQ(d->points.size(), 1u);
    EXPECT_EQ(d->points[0].pk[0], 9999.998807907104);
    EXPECT_EQ(d->points[0].pk[1], -10000.0);
    const Bytes req = ClubPrc::encode_request(258);
    ASSERT_EQ(req.size(), 77u);
    // A request has the size of a one-point message: length 0x4C = 76, the number 258 as 01 02,
    // then zeros up to 77 bytes.
    EXPECT_EQ(to_hex(ByteView(req).first(3)), "4C 01 02");
    EXPECT_TRUE(std::all_of(req.begin() + 3, req.end(), [](auto b) { return b == 0; }));
}

}  // namespace
}  // namespace kestrum
