/*
 * Checks the byte layouts of the protocol in both directions, and the rules that pick out a
 * device. The parse tests hand literal frames to parse and take the expected alternative out of
 * the result, or its error. The command tests encode with a given sequence number and compare the
 * bytes as hex text. The last tests cover names and manufacturer data, then matches_pin, which
 * applies the same name rule to what a user typed. The tests share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quindle/src/advertisement.hpp"
#include "quindle/src/ble.hpp"
#include "quindle/src/command.hpp"
#include "quindle/src/notification.hpp"

namespace {

using namespace quindle;
using namespace quindle::protocol;
using Bytes = std::vector<std::uint8_t>;

// Pads the head with zero bytes to len, so that a case states only the bytes that matter; a head
// longer than len would be cut.
Bytes with_len(Bytes head, std::size_t len) {
    head.resize(len, 0);
    return head;
}

// The cases fix the order of the checks as well as the words. An unknown family is reported even
// for a single byte, while a lone 0x11 is a truncated notification. An unknown type comes before
// any length check: 0x05 gives the same text with 2 bytes and with 40. Each truncated frame is one
// byte short of its minimum, such as 16 of 17, so a limit that moves down by one fails here.
TEST(Parse, ErrorTexts) {
    struct Case {
        Bytes frame;
        std::string text;
    };
    const std::vector<Case> cases{
        {{}, "device closed the connection"},
        {{0x11}, "truncated notification frame: 1 bytes, need at least 2"},
        {{0x42}, "unknown message family 0x42"},
        {{0xAB, 1, 2, 3}, "unknown message family 0xab"},
        {{0x11, 0x05}, "unknown notification type 0x05"},
        {with_len({0x11, 0x05}, 40), "unknown notification type 0x05"},
        {{0x11, 0x00}, "unknown notification type 0x00"},
        {{0x11, 0x08}, "unknown notification type 0x08"},
        {{0x11, 0xFF}, "unknown notification type 0xff"},
        {with_len({0x11, 0x01}, 16), "truncated sensor frame: 16 bytes, need at least 17"},
        {with_len({0x11, 0x02}, 16), "truncated ball frame: 16 bytes, need at least 17"},
        {{0x11, 0x03, 0x00}, "truncated heartbeat ack frame: 3 bytes, need at least 4"},
        {with_len({0x11, 0x04}, 6), "truncated alignment frame: 6 bytes, need at least 7"},
        {{0x11, 0x07}, "truncated club frame: 2 bytes, need at least 3"},
        {with_len({0x71}, 8), "truncated clock frame: 8 bytes, need at least 9"},
        {{0x91, 50}, "truncated battery frame: 2 bytes, need at least 3"},
    };
    for (const auto& c : cases) {
        const auto r = parse(c.frame);
        // An assertion that ends the test, since error() on the next line needs a result that
        // holds no value.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(parse(Bytes{}).error().code, error::Code::Disconnected);
    // The error also compares as a value: the frame's name, the bytes received and the bytes
    // needed.
    EXPECT_EQ(parse(Bytes{0x11}).error(), error::Error::truncated("notification", 1, 2));
}

TEST(Parse, Ball) {
    // speed 30.00, vla -12.34 (0xFB2E), hla 1.5, spin 65535, aux -1, back 3000, side -250.
    const Bytes f{0x11, 0x02, 7, 0xB8, 0x0B, 0x2E, 0xFB, 0x96, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                  0xB8, 0x0B, 0x06, 0xFF, 0xEE, 0xEE};  // two bytes past the minimum are ignored
    const auto r = parse(f);
    ASSERT_TRUE(r.has_value());
    // std::get throws when the frame was parsed as another kind, which fails the test. The
    // reference points into r, so r has to stay alive while b is used.
    const auto& b = std::get<BallMetrics>(*r);
    EXPECT_EQ(b.aux_byte, 7);
    EXPECT_DOUBLE_EQ(b.speed_mps, 30.0);
    EXPECT_DOUBLE_EQ(b.vla_deg, -12.34);
    EXPECT_DOUBLE_EQ(b.hla_deg, 1.5);
    EXPECT_EQ(b.spin_rpm, 65535);
    // 0xFFFF is an ordinary value in a ball frame: -1 in hundredths here, and 65535 for the
    // unsigned spin above. Only the club frame treats it as missing.
    EXPECT_DOUBLE_EQ(b.aux_value, -0.01);
    EXPECT_EQ(b.back_spin_rpm, 3000);
    EXPECT_EQ(b.side_spin_rpm, -250);
}

TEST(Parse, ClubPresenceAndMissingMarker) {
    // Exactly 3 bytes: valid, nothing present whatever the presence byte says.
    auto r = parse(Bytes{0x11, 0x07, 0xFF});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<ClubMetrics>(*r), ClubMetrics{.present_bits = 0xFF});
    // A fourth byte is only half of field 0, so that field stays absent and the frame is still
    // valid.
    EXPECT_EQ(std::get<ClubMetrics>(*parse(Bytes{0x11, 0x07, 0xFF, 0x10})), ClubMetrics{.present_bits = 0xFF});

    // 18 bytes, all bits set: fields 0..6 only; field 1 is the missing marker, field 2 is -0.02.
    Bytes f{0x11, 0x07, 0xFF};
    const std::uint16_t raw[7] = {0x0064, 0xFFFF, 0xFFFE, 0x03E8, 0xFE70, 0x01F4, 0x0FA0};
    // Appends each value low byte first: 0x03E8 goes in as E8 03 and is read back as 1000
    // hundredths, 10.0.
    for (auto v : raw) f.insert(f.end(), {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)});
    f.push_back(0x01);  // half of the smash factor
    ASSERT_EQ(f.size(), 18u);
    // Copied out, because the parse result is a temporary that ends with this statement.
    const auto c = std::get<ClubMetrics>(*parse(f));
    EXPECT_EQ(c.path_deg, 1.0);
    EXPECT_EQ(c.face_angle_deg, std::nullopt);
    EXPECT_EQ(c.attack_angle_deg, -0.02);
    EXPECT_EQ(c.dynamic_loft_deg, 10.0);
    EXPECT_EQ(c.impact_horizontal_mm, -4.0);
    EXPECT_EQ(c.impact_vertical_mm, 5.0);
    EXPECT_EQ(c.club_speed_mps, 40.0);
    // Bit 7 is set, but only one of the field's two bytes has arrived, so it counts as absent
    // rather than as an error.
    EXPECT_EQ(c.smash_factor, std::nullopt);

    // Bits decide presence: only bit 0 and bit 7.
    f[2] = 0x81;
    f.push_back(0x00);  // smash factor 0x0001 -> 0.01
    // Fields keep their offsets when earlier ones are absent: smash factor is still read from
    // bytes 17 and 18, not from right after path. The loft bytes are still in the frame, but its
    // cleared bit hides them.
    const auto d = std::get<ClubMetrics>(*parse(f));
    EXPECT_EQ(d.path_deg, 1.0);
    EXPECT_EQ(d.dynamic_loft_deg, std::nullopt);
    EXPECT_EQ(d.smash_factor, 0.01);
    EXPECT_EQ(d.present_bits, 0x81);
}

TEST(Parse, OtherNotifications) {
    EXPECT_EQ(std::get<HeartbeatAck>(*parse(Bytes{0x11, 0x03, 0, 4})).state.kind, DeviceState::Kind::Ready);
    const auto unknown = std::get<HeartbeatAck>(*parse(Bytes{0x11, 0x03, 0, 9})).state;
    EXPECT_EQ(unknown.debug(), "Unknown(9)");
    // An unknown state keeps its byte, so 9 and 10 are different states.
    EXPECT_NE(unknown, DeviceState::from_byte(10));
    EXPECT_EQ(DeviceState::from_byte(3).debug(), "Detect");

    // The clock is big-endian, unlike the 16-bit fields: the last bytes 01 02 give 1 * 256 + 2 =
    // 258.
    EXPECT_EQ(std::get<Clock>(*parse(Bytes{0x71, 0, 0, 0, 0, 0, 0, 1, 2})).value, 258u);
    EXPECT_EQ(std::get<Battery>(*parse(Bytes{0x91, 87, 2})), (Battery{87, ChargingState::Charging}));
    // The percentage is passed on without a clamp, and an unlisted charging byte becomes Unknown
    // instead of an error.
    EXPECT_EQ(std::get<Battery>(*parse(Bytes{0x91, 250, 9})), (Battery{250, ChargingState::Unknown}));
    EXPECT_EQ(debug(ChargingState::NoBattery), "NoBattery");
    // The value sits in bytes 5 and 6, after three that are skipped: 0xFF9C is -100, in hundredths
    // -1.0.
    EXPECT_EQ(std::get<Alignment>(*parse(Bytes{0x11, 0x04, 9, 9, 9, 0x9C, 0xFF})).value, -1.0);
    EXPECT_EQ(std::get<Opaque>(*parse(Bytes{0x11, 0x06})).bytes, Bytes{});
    EXPECT_EQ(std::get<Opaque>(*parse(Bytes{0x11, 0x06, 1, 2})).bytes, (Bytes{1, 2}));

    Bytes s = with_len({0x11, 0x01, 0, 2, 1}, 17);
    // Each byte from 5 on holds its own index, so a block read from the wrong offset shows at
    // once.
    for (std::size_t i = 5; i < 17; ++i) s[i] = static_cast<std::uint8_t>(i);
    const auto sensor = std::get<Sensor>(*parse(s));
    EXPECT_TRUE(sensor.flag_a);
    EXPECT_TRUE(sensor.flag_b);
    EXPECT_EQ(sensor.block_a[0], 5);
    EXPECT_EQ(sensor.block_b[3], 16);
    // The flags are set by one exact value each, 2 for byte 3 and 1 for byte 4; other nonzero
    // values leave them false.
    s[3] = 3;
    s[4] = 2;
    EXPECT_FALSE(std::get<Sensor>(*parse(s)).flag_a);
    EXPECT_FALSE(std::get<Sensor>(*parse(s)).flag_b);
}

// Two uppercase digits per byte with single blanks between them. The high half comes first: 0xAB
// gives "AB".
std::string hex(const CommandBytes& b) {
    std::string out;
    for (auto x : b) {
        if (!out.empty()) out += ' ';
        out += "0123456789ABCDEF"[x >> 4];
        out += "0123456789ABCDEF"[x & 15];
    }
    return out;
}

// Each command is nine bytes: 00, the opcode, the sequence number, then arguments padded with
// zeros. For detect, the first argument sets byte 3 and the second chooses 10 or 11 in byte 4. The
// sequence number fills its whole byte, up to FF for 255.
TEST(Command, Encode) {
    EXPECT_EQ(hex(Command::detect(true, false).encode(4)), "00 81 04 01 10 00 00 00 00");
    EXPECT_EQ(hex(Command::detect(false, true).encode(9)), "00 81 09 00 11 00 00 00 00");
    EXPECT_EQ(hex(Command::detect(true, true).encode(255)), "00 81 FF 01 11 00 00 00 00");
    EXPECT_EQ(hex(Command::heartbeat().encode(2)), "00 83 02 00 00 00 00 00 00");
    EXPECT_EQ(hex(Command::hello().encode(1)), "00 86 01 00 00 00 00 00 00");
    EXPECT_EQ(hex(Command::request_club_data().encode(0)), "00 87 00 00 00 00 00 00 00");
    EXPECT_EQ(hex(Command{Command::Command88{true, 0xAB}}.encode(5)), "00 88 05 00 01 AB 00 00 00");
    EXPECT_EQ(hex(Command{Command::Command89{7}}.encode(5)), "00 89 05 07 00 00 00 00 00");
    EXPECT_EQ(hex(Command{Command::Command8A{8}}.encode(5)), "00 8A 05 08 00 00 00 00 00");
    EXPECT_EQ(hex(Command::select_club(club::Club::Iron7, club::Handed::Left).encode(3)), "00 82 03 07 02 01 00 00 00");
}

// The table follows the order of club::all_clubs and needs one entry per club, since the loop runs
// to club_count. Both bytes identify a club: 07 01 and 07 02 are different ones.
TEST(Command, SelectEveryClub) {
    const char* expected[] = {"01 00", "03 01", "05 01", "07 01", "0D 01", "0E 01", "0F 01", "03 02", "04 02", "05 02",
                              "06 02", "07 02", "08 02", "09 02", "0A 02", "0B 02", "0C 02", "0D 02", "01 03"};
    for (std::size_t i = 0; i < club::club_count; ++i) {
        const auto c = club::all_clubs[i];
        EXPECT_EQ(hex(Command::select_club(c, club::Handed::Right).encode(3)),
                  std::string("00 82 03 ") + expected[i] + " 00 00 00 00")
            << club::text(c);
    }
}

// The text between the last " [" and a closing bracket is used when there is one, otherwise the
// whole name; the result must begin with "SquareGolf" in exactly this case.
TEST(Advertisement, AdvertisedName) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const std::vector<Case> cases{
        {"", std::nullopt},
        {"Omni [SquareGolf 12AB]", "SquareGolf 12AB"},
        {"SquareGolf", "SquareGolf"},
        {"SquareGolf 12AB", "SquareGolf 12AB"},
        {"Squaregolf Omni", std::nullopt},
        {"SquareGol", std::nullopt},
        {"SquareGolf]", "SquareGolf]"},
        {"A [B] [SquareGolf X]", "SquareGolf X"},
        {"Omni [Other]", std::nullopt},
        {"[SquareGolf X]", std::nullopt},  // no blank before the bracket: kept whole
        {" [SquareGolf]", "SquareGolf"},
        {"x [SquareGolf", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(advertised_name(c.in), c.out) << c.in;
}

TEST(Advertisement, IsSquareGolf) {
    const ManufacturerData none;
    EXPECT_TRUE(is_square_golf("SquareGolf 1", none));
    EXPECT_TRUE(is_square_golf("SGO300A", none));
    EXPECT_FALSE(is_square_golf("SGO300A ", none));
    EXPECT_FALSE(is_square_golf("", none));
    // The name fails because of its trailing blank, so the manufacturer data alone decides. It
    // needs this company number and exactly these five bytes: one more or one fewer is refused
    // below.
    EXPECT_TRUE(is_square_golf("SGO300A ", {{0xFFFF, {'0', '3', '0', '0', 'A'}}}));
    EXPECT_FALSE(is_square_golf("", {{0xFFFF, {'0', '3', '0', '0', 'A', 'B'}}}));
    EXPECT_FALSE(is_square_golf("", {{0xFFFE, {'0', '3', '0', '0', 'A'}}}));
    EXPECT_FALSE(is_square_golf("", {{0xFFFF, {'0', '3', '0', '0'}}}));
}

// The pin is trimmed and compared without ASCII case to the address, then to the advertised name.
// A bracketed name therefore matches by its inner part and not as a whole, and partial matches
// don't count. A blank pin matches nothing, even an empty address.
TEST(Pin, Matches) {
    using link::matches_pin;
    EXPECT_TRUE(matches_pin("  aa:bb:cc:dd:ee:ff \t", "AA:BB:CC:DD:EE:FF", ""));
    // The literal is split after \xA0 because a hex escape would otherwise swallow the letters
    // "aa" that follow it.
    EXPECT_TRUE(matches_pin("\xC2\xA0" "aa:bb:cc:dd:ee:ff\xE3\x80\x80", "AA:BB:CC:DD:EE:FF", ""));  // NBSP, ideographic space
    EXPECT_FALSE(matches_pin("", "", ""));
    EXPECT_FALSE(matches_pin("   ", "", ""));
    EXPECT_FALSE(matches_pin(" \n", "AA", "SquareGolf 1"));
    EXPECT_FALSE(matches_pin("aa:bb", "AA:BB:CC:DD:EE:FF", ""));
    EXPECT_FALSE(matches_pin("AA", " AA", ""));  // the address is not trimmed
    EXPECT_TRUE(matches_pin("squaregolf 12ab", "11:22", "Omni [SquareGolf 12AB]"));
    EXPECT_FALSE(matches_pin("Omni [SquareGolf 12AB]", "11:22", "Omni [SquareGolf 12AB]"));
    EXPECT_FALSE(matches_pin("SquareGolf", "11:22", "SquareGolf 12AB"));
    EXPECT_FALSE(matches_pin("Omni 12AB", "11:22", "Omni 12AB"));
    EXPECT_FALSE(matches_pin("\xC3\xA9", "\xC3\x89", ""));  // only ASCII letters fold
}

}  // namespace
