// Whether a configuration can work, and the socket address syntax the checks and the running
// system share.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/src/config/socket_address.hpp"
#include "model/src/config/validation.hpp"
#include "json/src/json.hpp"
#include "model/src/message/config_action.hpp"
#include "model/src/message/config_action_json.hpp"

namespace {

using namespace wrenfold::config;
using orvane::units::Distance;

// Every kind with a section under "0", each at its defaults or a working value.
WrenfoldConfig working() {
    auto c = WrenfoldConfig::defaults();
    c.mevo["0"] = MevoSection::defaults();
    c.r10["0"] = R10Section::defaults();
    c.square["0"] = SquareSection::defaults();
    // These two kinds are set from a name alone.
    c.mock_monitor["0"] = {"Mock"};
    c.openconnect_server["0"] = OpenConnectServerSection::defaults();
    c.gspro["0"] = GsProSection::defaults();
    c.random_club["0"] = {"Clubs"};
    return c;
}

// Turns the single problem that check_config returns into text, with "none" for a configuration
// that passes, so both outcomes can be compared as strings.
std::string refusal(const WrenfoldConfig& c) {
    const auto found = check_config(c);
    return found ? found->text_with_path() : "none";
}

// Each case makes one change to a fresh working configuration and expects one refusal. The
// expected text is a prefix, so some cases spell out the whole message and others stop after the
// path or the quoted value.
TEST(ConfigValidation, WhatCannotWorkIsNamedByItsPath) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::function<void(WrenfoldConfig&)> change;
        std::string expected;
    };
    // Several cases sit just past a limit: 25.6cm is 256mm against 255, 20 clubs against 19, and a
    // key of 65 characters against 64, which is quoted as its first 40 and "...". A bad section
    // key is reported at its table. The bytes C2 85 and C2 9B are UTF-8 for U+0085 and U+009B,
    // which are control characters too. The length 3 given with "PT\0" is needed because a plain
    // literal would end at the NUL.
    const Case cases[] = {
        {[](auto& c) { c.webserver["0"].bind = "127.0.0.1:5880x"; },
         R"(webserver.0.bind: invalid value: string "127.0.0.1:5880x", expected an IP address and port, such as 0.0.0.0:5880)"},
        {[](auto& c) { c.mevo["0"].address = "999.1.1.1:99999"; },
         R"(mevo.0.address: invalid value: string "999.1.1.1:99999", expected an IP address and port, such as 192.168.2.1:5100)"},
        {[](auto& c) { c.mevo["0"].address = "localhost:80"; }, "mevo.0.address: invalid value: string \"localhost:80\""},
        {[](auto& c) { c.mevo["0"].address = ""; }, "mevo.0.address: invalid value: string \"\""},
        {[](auto& c) { c.gspro["0"].address = "gspro:921"; }, "gspro.0.address: invalid value"},
        {[](auto& c) { c.openconnect_server["0"].bind = "*:921"; }, "openconnect_server.0.bind: invalid value"},
        {[](auto& c) { c.mevo["0"].tee_height = Distance::Feet(std::nan("")); },
         R"(mevo.0.tee_height: invalid value: string "NaNft", expected a distance from 0 to 1m)"},
        {[](auto& c) { c.mevo["0"].range = Distance::Feet(-10); },
         R"(mevo.0.range: invalid value: string "-10ft", expected a distance from 0 to 20m)"},
        {[&](auto& c) { c.mevo["0"].range = Distance::Meters(inf); }, "mevo.0.range: invalid value: string \"infm\""},
        {[](auto& c) { c.mevo["0"].surface_height = Distance::Centimeters(25.6); },
         R"(mevo.0.surface_height: invalid value: string "25.6cm", expected a distance from 0 to 255mm)"},
        {[](auto& c) { c.mevo["0"].track_pct = -5; },
         "mevo.0.track_pct: invalid value: floating point `-5.0`, expected a percentage from 0 to 100"},
        {[](auto& c) { c.mevo["0"].track_pct = 1e300; }, "mevo.0.track_pct: invalid value: floating point `1e+300`, expected a percentage from 0 to 100"},
        {[](auto& c) { c.r10["0"].range = Distance::Yards(-1); },
         R"(r10.0.range: invalid value: string "-1yd", expected a distance from 0 to 20m)"},
        {[](auto& c) { c.r10["0"].range = Distance::Yards(1e40); }, R"(r10.0.range: invalid value: string "1e+40yd")"},
        {[](auto& c) { c.square["0"].address = "ZZ:ZZ:ZZ:ZZ:ZZ:ZZ"; },
         R"(square.0.address: invalid value: string "ZZ:ZZ:ZZ:ZZ:ZZ:ZZ", expected a Bluetooth address, a UUID or a SquareGolf name)"},
        {[](auto& c) { c.square["0"].address = "AA:BB"; }, "square.0.address: invalid value"},
        {[](auto& c) { c.square["0"].address = "AA:BB:CC:DD:EE:FF\n"; },
         R"(square.0.address: invalid value: string "AA:BB:CC:DD:EE:FF\n")"},
        {[](auto& c) { c.square["0"].address = "SquareGolf"; }, "square.0.address: invalid value"},
        {[](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = CalibrationMap{{"DR", 15}, {"PT", -1e308}}; },
         "square.0.dot_bottom_to_face_centre_mm.PT: invalid value: floating point `-1e+308`, expected millimetres from 0 "
         "to 100"},
        // A calibration key is refused at its table, quoted: in a path it would split the line.
        {[](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = CalibrationMap{{"DR", 15}, {"7I\n2024-01-01 [error] forged", 19}}; },
         R"(square.0.dot_bottom_to_face_centre_mm: invalid value: string "7I\n2024-01-01 [error] forged", expected a club )"
         R"(code, not empty and without control characters)"},
        {[](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = CalibrationMap{{"", 15}}; },
         R"(square.0.dot_bottom_to_face_centre_mm: invalid value: string "", expected a club code)"},
        {[](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = CalibrationMap{{std::string("PT\0", 3), 15}}; },
         R"(square.0.dot_bottom_to_face_centre_mm: invalid value: string "PT\0")"},
        {[](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = CalibrationMap{{"PT\x7f", 15}}; },
         "square.0.dot_bottom_to_face_centre_mm: invalid value"},
        {[](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = CalibrationMap{{"\xC2\x9bPT", 15}}; },
         "square.0.dot_bottom_to_face_centre_mm: invalid value"},
        // The key before its value: the value's refusal would carry the key in its path.
        {[](auto& c) { c.square["0"].dot_bottom_to_face_centre_mm = CalibrationMap{{"a\tb", -1}}; },
         R"(square.0.dot_bottom_to_face_centre_mm: invalid value: string "a\tb")"},
        {[](auto& c) { c.mock_monitor[""] = {"Mock"}; },
         R"(mock_monitor: invalid value: string "", expected a section key of 1 to 64 letters, digits, '-' or '_')"},
        {[](auto& c) { c.gspro["]"] = GsProSection::defaults(); }, R"(gspro: invalid value: string "]")"},
        {[](auto& c) { c.gspro["a\nb"] = GsProSection::defaults(); }, R"(gspro: invalid value: string "a\nb")"},
        {[](auto& c) { c.gspro["[x"] = GsProSection::defaults(); }, R"(gspro: invalid value: string "[x")"},
        {[](auto& c) { c.mevo["0.1"] = MevoSection::defaults(); }, R"(mevo: invalid value: string "0.1")"},
        {[](auto& c) { c.random_club[std::string(65, 'k')] = {"R"}; },
         "random_club: invalid value: string \"" + std::string(40, 'k') + "...\""},
        {[](auto& c) { c.mock_monitor["0"].name = std::string(1'500'000, 'n'); },
         "mock_monitor.0.name: invalid length 1500000, expected a name of at most 256 bytes"},
        {[](auto& c) { c.r10["0"].name = "R10\nforged line"; },
         R"(r10.0.name: invalid value: string "R10\nforged line", expected a name without control characters)"},
        {[](auto& c) { c.r10["0"].name = "R10 \xC2\x85"; }, "r10.0.name: invalid value"},
        {[](auto& c) { c.chipping_clubs.assign(10'000, Club::GapWedge); },
         "chipping_clubs: invalid length 10000, expected at most 19 clubs"},
        {[](auto& c) { c.putting_clubs.assign(20, Club::Putter); }, "putting_clubs: invalid length 20"},
    };
    // The unchanged configuration has to pass first; otherwise a refusal below could come from the
    // starting values and not from the change.
    EXPECT_EQ(refusal(working()), "none");
    for (const auto& [change, expected] : cases) {
        auto c = working();
        change(c);
        EXPECT_TRUE(refusal(c).starts_with(expected)) << refusal(c) << "\n  expected: " << expected;
    }
}

// The counterpart of the refusals: values exactly on a limit, and looser spellings that must stay
// accepted. Calibration keys are freer than section keys: they may contain spaces, run to 300
// bytes or hold U+00A0, which lies just above the control characters that end at U+009F.
TEST(ConfigValidation, ValuesAtTheirBoundsAndTheLenientFormsWork) {
    auto c = working();
    // The key uses letters, a digit, '-' and '_', the full set allowed. The address carries a
    // numeric IPv6 scope after '%'.
    c.webserver["main-2_B"] = {"", "[fe80::1%2]:80"};  // an empty name reads as absent
    // The name has the full 256 bytes, the tee height is at its 1m limit, and 10 inches is 254mm,
    // just under 255. Negative zero passes a range from 0 because it compares equal to zero.
    c.mevo["0"] = {.name = std::string(256, 'm'),
                   .address = std::nullopt,  // the default address
                   .tee_height = Distance::Meters(1),
                   .range = Distance::Feet(-0.0),
                   .surface_height = Distance::Inches(10),
                   .track_pct = 100};
    // The accented letter takes two bytes in UTF-8 and is not a control character, so it is
    // allowed. Here surface_height is at its upper limit and track_pct at its lower one.
    c.mevo["1"] = {.name = "Mevo \u00e9", .surface_height = Distance::Millimeters(255), .track_pct = 0};
    c.r10["0"].range = Distance::Meters(20);
    c.square["0"].address = "00:00:00:00:00:00";  // the placeholder some hosts report
    // Keys that name no club are dropped at start, not refused.
    c.square["0"].dot_bottom_to_face_centre_mm =
        CalibrationMap{{"DR", 0}, {"xx", 100}, {" 7i ", 1}, {"\u00e9\u00a0", 2}, {std::string(300, 'k'), 3}};
    c.square["1"] = {.name = "Omni", .address = "aa:bb:cc:dd:ee:0f"};
    // Spaces around the name and lower case are accepted, but the bracketed part matters: a bare
    // "SquareGolf" is refused above.
    c.square["2"] = {.name = "Omni", .address = " squaregolf (54E4) "};
    c.square["3"] = {.name = "Omni", .address = "12345678-9abc-DEF0-1234-56789abcdef0"};
    c.chipping_clubs.assign(19, Club::SandWedge);  // repeats are harmless: club_mode finds the first
    c.putting_clubs.clear();
    EXPECT_EQ(refusal(c), "none");
}

TEST(ConfigValidation, ActionsAndSectionsAtLoad) {
    namespace msg = wrenfold::message;
    MevoSection bad = MevoSection::defaults();
    bad.track_pct = 101;
    // The path is built from the action's own key, "7", so the refusal reads as it would for the
    // stored section. 101 is just over the limit of 100.
    const auto upsert = msg::check_values(msg::UpsertMevo{"7", bad});
    ASSERT_TRUE(upsert);
    EXPECT_EQ(upsert->path(), "mevo.7.track_pct");
    // The dot makes the key itself the problem, so the path ends at the table and leaves the key
    // out.
    EXPECT_EQ(msg::check_values(msg::UpsertMockMonitor{"a.b", {"Mock"}})->path(), "mock_monitor");
    EXPECT_FALSE(msg::check_values(msg::Remove{"mevo.]"}));  // a removal stores nothing

    auto c = working();
    c.mevo["2"] = bad;
    c.gspro["x y"] = GsProSection::defaults();
    // Two sections are bad, but a replacement reports one problem: mevo comes before gspro.
    EXPECT_EQ(msg::check_values(msg::ReplaceAll{c})->path(), "mevo.2.track_pct");
    // Unlike check_config, this lists both bad sections, with one entry for each.
    const auto unusable = unusable_sections(c);
    ASSERT_EQ(unusable.size(), 2u);
    EXPECT_EQ(unusable[0].id, "mevo.2");
    // The problem's path is relative to the section, because the id already holds "mevo.2";
    // joining the two gives the full path.
    EXPECT_EQ(unusable[0].problem.text_with_path(),
              "track_pct: invalid value: floating point `101.0`, expected a percentage from 0 to 100");
    // The space in the key makes this section unusable although its values are defaults. No field
    // is at fault, so the path is empty.
    EXPECT_EQ(unusable[1].id, "gspro.x y");
    EXPECT_EQ(unusable[1].problem.path(), "");
}

TEST(SocketAddressText, FormsTheSystemBindsAndConnectsBy) {
    const auto parts = [](std::string_view text) { return parse_socket_address(text); };
    const auto v4 = parts("192.168.2.1:5100");
    ASSERT_TRUE(v4);
    EXPECT_FALSE(v4->v6);
    EXPECT_EQ(v4->port, 5100);
    // An IPv4 address fills the first four bytes, in the order written.
    EXPECT_EQ((std::vector<int>(v4->bytes.begin(), v4->bytes.begin() + 4)), (std::vector<int>{192, 168, 2, 1}));
    // The "::" stands for the zero groups in between. The last two groups, 1 and 2, take two bytes
    // each with the high byte first, so their values land in bytes 13 and 15. The scope after '%'
    // is kept apart from the bytes.
    const auto v6 = parts("[fe80::1:2%3]:80");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->v6);
    EXPECT_EQ(v6->scope, 3u);
    EXPECT_EQ(v6->bytes[0], 0xfe);
    EXPECT_EQ(v6->bytes[13], 1);
    EXPECT_EQ(v6->bytes[15], 2);
    // Includes both ends of the port range, 0 and 65535, an IPv4 tail inside an IPv6 address, and
    // eight groups written out without "::".
    for (const char* good : {"0.0.0.0:0", "255.255.255.255:65535", "[::]:1", "[::ffff:1.2.3.4]:9", "[1:2:3:4:5:6:7:8]:9"})
        EXPECT_TRUE(parts(good)) << good;
    // Near misses of the accepted forms: a port one too high or with a sign, an octet with a
    // leading zero, IPv6 without brackets, an empty or non-numeric scope, a second "::" and a
    // ninth group. A host name is refused as well, since the parser takes numeric addresses only.
    for (const char* bad : {"", ":80", "1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:+1", "01.2.3.4:80",
                            "1.2.3:80", "1.2.3.4.5:80", "256.1.1.1:80", "host:80", "[::1]", "[::1]80", "::1:80",
                            "[::1%]:80", "[::1%x]:80", "[1::2::3]:80", "[1:2:3:4:5:6:7:8:9]:80", "[:1]:80"}) {
        const auto parsed = parts(bad);
        ASSERT_FALSE(parsed) << bad;
        // The message is the same for each kind of mistake, so a caller cannot learn from it which
        // part was wrong.
        EXPECT_EQ(parsed.error(), "invalid socket address syntax");
    }
}

}  // namespace
