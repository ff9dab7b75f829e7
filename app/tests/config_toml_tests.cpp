/*
 * Checks that configuration survives the trip between memory and TOML text, and that bad text is
 * refused with a precise place and reason. Most tests build a config or a document, pass it
 * through to_toml or read_toml by way of two small helpers, and compare whole values, so a lost or
 * altered field shows up as inequality. The later tests cover the older layout, which has a single
 * web server: reading it, telling it from the current one, and migrating it. The tests share no
 * state and can run in any order.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/src/runtime/config/toml_legacy.hpp"
#include "app/src/runtime/config/toml_reader.hpp"
#include "app/src/runtime/config/toml_writer.hpp"

namespace {

using namespace wrenfold::config;
using orvane::units::Distance;

// The top-level keys exactly as the writer prints them for the default config. The final newline
// matters, because ExampleByteForByte appends the sections straight after it.
constexpr std::string_view kHead = R"(default_units = "imperial"
chipping_clubs = [
    "GW",
    "SW",
    "LW",
]
putting_clubs = ["PT"]
)";

// A failed read is recorded without stopping the test, and an empty config is returned so that the
// caller's later comparisons can still run.
WrenfoldConfig read_ok(std::string_view text) {
    auto r = read_toml(text);
    EXPECT_TRUE(r.has_value()) << text << "\n-> " << (r ? "" : r.error().text());
    return r ? *r : WrenfoldConfig{};
}

// The mirror of read_ok: if the text is accepted after all, the failure is recorded and a blank
// error keeps the caller's checks going.
TomlError read_bad(std::string_view text) {
    auto r = read_toml(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? TomlError{} : r.error();
}

TEST(ConfigToml, ExampleByteForByte) {
    auto c = WrenfoldConfig::defaults();
    c.mevo["0"] = MevoSection::defaults();
    auto sq = SquareSection::defaults();
    // DR is listed first here, yet the expected text has 3W first: calibration entries are written
    // in key order, not in the order they were given.
    sq.dot_bottom_to_face_centre_mm = CalibrationMap{{"DR", 12.0}, {"3W", 11.5}};
    c.square["1"] = sq;
    // The test adds no web server, so [webserver.0] comes from defaults(). Fields without a value
    // get no line at all, and whole floats keep their ".0", as in 80.0.
    const std::string expected = std::string(kHead) + R"(
[webserver.0]
name = "Web Server"
bind = "0.0.0.0:5880"

[mevo.0]
name = "Mevo WiFi"
address = "192.168.2.1:5100"
ball_type = 1
tee_height = "1.5in"
range = "8ft"
surface_height = "0in"
track_pct = 80.0

[square.1]
name = "Square Golf Omni"
discard_non_putting_zero_spin = true

[square.1.dot_bottom_to_face_centre_mm]
3W = 11.5
DR = 12.0
)";
    EXPECT_EQ(to_toml(c), expected);
    EXPECT_EQ(read_ok(expected), c);
}

TEST(ConfigToml, EveryFieldRoundTrips) {
    WrenfoldConfig c;
    c.default_units = UnitSystem::Metric;
    // An empty list has to be written as [], because leaving the key out would bring the default
    // clubs back on the next read.
    c.chipping_clubs = {};
    // Duplicates are kept. Two entries also switch the writer to one club per line with a trailing
    // comma, where a single club stays on the key's line.
    c.putting_clubs = {Club::Putter, Club::Putter};
    auto m = MevoSection::defaults();
    m.use_estimated = false;
    m.camera_mode = CameraMode::RawFusion;
    // A value this small shows whether the number's text keeps full precision; fixed-point output
    // with six decimals would turn it into zero.
    m.track_pct = 1e-7;
    c.mevo["0"] = m;
    c.r10["0"] = {"R10", Distance::Meters(2.5)};
    c.square["0"] = {"sq", "AA:BB", "7I", true, false, CalibrationMap{{"PT", -1.25}}};
    c.mock_monitor["m"] = {"mock"};
    c.openconnect_server["0"] = OpenConnectServerSection::defaults();
    c.gspro["0"] = {"g", "127.0.0.1:921", "mevo.0", "r10.0", "square.0"};
    c.random_club["0"] = {"rc"};
    const auto text = to_toml(c);
    EXPECT_NE(text.find("chipping_clubs = []\n"), std::string::npos);
    EXPECT_NE(text.find("putting_clubs = [\n    \"PT\",\n    \"PT\",\n]\n"), std::string::npos);
    EXPECT_EQ(read_ok(text), c);
}

TEST(ConfigToml, AbsentKeysAndUnknownKeys) {
    // An empty document gives the plain value-initialised config, not defaults(): the club lists
    // are filled in, but no web server appears.
    EXPECT_EQ(read_ok(""), WrenfoldConfig{});
    EXPECT_TRUE(read_ok("").webserver.empty());

    // Keys match by exact case, so Default_units and Name count as unknown. Unknown keys are
    // skipped along with their values, even a date, which would be an error under a known key.
    const auto c = read_ok(R"(Default_units = "metric"
chipping_clubs = []
[foo.0]
x = 1
[mevo.0]
Name = "x"
when = 1979-05-27
[openconnect_server.0]
name = "oc"
)");
    EXPECT_EQ(c.default_units, UnitSystem::Imperial);
    // An explicit empty list stays empty, while putting_clubs, absent from the text, falls back to
    // its default.
    EXPECT_TRUE(c.chipping_clubs.empty());
    EXPECT_EQ(c.putting_clubs, default_putting_clubs());
    EXPECT_EQ(c.mevo.at("0"), MevoSection{});
    EXPECT_EQ(c.openconnect_server.at("0"), OpenConnectServerSection{"oc"});
    const auto text = to_toml(c);
    // The name is written even when it is empty, so the section keeps its header and a line of its
    // own. The skipped Name and when keys are gone from the output.
    EXPECT_NE(text.find("\n[mevo.0]\nname = \"\"\n\n[openconnect_server.0]\nname = \"oc\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("foo"), std::string::npos);
}

TEST(ConfigToml, ValueForms) {
    auto c = read_ok("[mevo.0]\ntrack_pct = 80\ntee_height = \"1.5in\"\n");
    // An integer is accepted where a float is expected, and it is written back as a float. The
    // reverse is refused: RejectedDocuments has ball_type = 1.0 as an error.
    EXPECT_EQ(c.mevo.at("0").track_pct, 80.0);
    EXPECT_EQ(c.mevo.at("0").tee_height, Distance::Inches(1.5));
    EXPECT_NE(to_toml(c).find("track_pct = 80.0\n"), std::string::npos);

    // An inline table reads like a [kind.id] table.
    EXPECT_EQ(read_ok("mevo = { 0 = { name = \"m\", ball_type = 3 } }"),
              read_ok("[mevo.0]\nname = \"m\"\nball_type = 3\n"));

    // Positional sections.
    c = read_ok(R"(webserver = { a = ["n", "0.0.0.0:1", "ignored"] }
r10 = { 0 = [] }
mevo = { 0 = ["m", "1.2.3.4:5", 1, "1in", "2ft", "0in", 80, true, "fusion", "extra"] }
)");
    // Array elements fill the fields in order and surplus ones are ignored: the third here, the
    // tenth for mevo. Too few is an error for some kinds, but r10 accepts an empty array.
    EXPECT_EQ(c.webserver.at("a"), (WebserverSection{"n", "0.0.0.0:1"}));
    EXPECT_EQ(c.r10.at("0"), R10Section{});
    EXPECT_EQ(c.mevo.at("0").camera_mode, CameraMode::Fusion);

    // A calibration table that is present but empty reads as set and is not written back.
    c = read_ok("[square.0]\n[square.0.dot_bottom_to_face_centre_mm]\n");
    ASSERT_TRUE(c.square.at("0").dot_bottom_to_face_centre_mm.has_value());
    // This is the one form here that does not round-trip: set but empty becomes unset after one
    // write.
    EXPECT_EQ(read_ok(to_toml(c)).square.at("0").dot_bottom_to_face_centre_mm, Calibration{});

    // Floats that are not finite survive the file.
    WrenfoldConfig nf;
    MevoSection m;
    m.track_pct = -std::numeric_limits<double>::infinity();
    nf.mevo["0"] = m;
    nf.square["0"] = {"s", {}, {}, {}, {}, CalibrationMap{{"DR", std::numeric_limits<double>::quiet_NaN()}}};
    const auto back = read_ok(to_toml(nf));
    EXPECT_EQ(back.mevo.at("0").track_pct, -std::numeric_limits<double>::infinity());
    // NaN is unequal to itself, so comparing the whole config would fail even after a perfect
    // round trip.
    EXPECT_TRUE(std::isnan(back.square.at("0").dot_bottom_to_face_centre_mm->at("DR")));
}

// One refused document, with the dotted path its error must carry. A null message leaves the
// wording open, and then only the path, code and position are checked.
struct BadCase {
    const char* text;
    const char* path;
    const char* message;
};

TEST(ConfigToml, RejectedDocuments) {
    // A missing field is reported at its section, a wrong value at its own key. For ball_type, 256
    // and -1 are invalid values because they don't fit a u8, while 1.0 is an invalid type. In the
    // older [webserver] layout, name is taken for a section id, so its string is refused where a
    // struct is expected.
    const BadCase cases[] = {
        {"[webserver.0]\nname = \"x\"\n", "webserver.0", "missing field `bind`"},
        {"default_units = \"Metric\"", "default_units", "unknown variant `Metric`, expected `imperial` or `metric`"},
        {"default_units = 5", "default_units", "invalid type: integer `5`, expected enum UnitSystem"},
        {"putting_clubs = [\"PT\", \"pt\"]", "putting_clubs[1]", nullptr},
        {"chipping_clubs = \"GW\"", "chipping_clubs", "invalid type: string \"GW\", expected a sequence"},
        {"mevo = 5", "mevo", "invalid type: integer `5`, expected a map"},
        {"[mevo]\n0 = 5", "mevo.0", "invalid type: integer `5`, expected struct MevoSection"},
        {"[mevo.0]\nball_type = 256", "mevo.0.ball_type", "invalid value: integer `256`, expected u8"},
        {"[mevo.0]\nball_type = -1", "mevo.0.ball_type", "invalid value: integer `-1`, expected u8"},
        {"[mevo.0]\nball_type = 1.0", "mevo.0.ball_type", "invalid type: floating point `1.0`, expected u8"},
        {"[mevo.0]\ntee_height = 1.5", "mevo.0.tee_height", "invalid type: floating point `1.5`, expected a string"},
        {"[mevo.0]\nrange = \"8 meters\"", "mevo.0.range", nullptr},
        {"[mevo.0]\ntrack_pct = \"80\"", "mevo.0.track_pct", "invalid type: string \"80\", expected f64"},
        {"[mevo.0]\nuse_estimated = \"true\"", "mevo.0.use_estimated",
         "invalid type: string \"true\", expected a boolean"},
        {"[mevo.0]\ncamera_mode = \"raw-fusion\"", "mevo.0.camera_mode",
         "unknown variant `raw-fusion`, expected one of `standard`, `fusion`, `raw_fusion`"},
        {"[mevo.0]\nname = 1979-05-27", "mevo.0.name", "invalid type: datetime, expected a string"},
        {"[square.0]\ndot_bottom_to_face_centre_mm = 3", "square.0.dot_bottom_to_face_centre_mm",
         "invalid type: integer `3`, expected a map"},
        {"[square.0.dot_bottom_to_face_centre_mm]\nDR = \"x\"", "square.0.dot_bottom_to_face_centre_mm.DR",
         "invalid type: string \"x\", expected f64"},
        {"[webserver]\nname = \"Web\"\nbind = \"0.0.0.0:5880\"\n", "webserver.name",
         "invalid type: string \"Web\", expected struct WebserverSection"},
        {"webserver = { 0 = [\"w\"] }", "webserver.0", "invalid length 1, expected struct WebserverSection with 2 elements"},
        {"openconnect_server = { 0 = [] }", "openconnect_server.0",
         "invalid length 0, expected struct OpenConnectServerSection with 2 elements"},
        {"gspro = { 0 = [\"g\"] }", "gspro.0", "invalid length 1, expected struct GsProSection with 5 elements"},
        {"mevo = { 0 = [\"m\", \"a\", 1] }", "mevo.0", "invalid length 3, expected struct MevoSection with 9 elements"},
    };
    for (const auto& bad : cases) {
        const auto e = read_bad(bad.text);
        EXPECT_EQ(e.key_path(), bad.path) << bad.text;
        if (bad.message) {
            EXPECT_EQ(e.detail, bad.message) << bad.text;
        }
        EXPECT_EQ(e.code, TomlError::Code::Data) << bad.text;
        // Lines count from 1, so this demands a real position in the document.
        EXPECT_GT(e.line, 0u) << bad.text;
        EXPECT_TRUE(e.text().ends_with(e.detail)) << e.text();
    }
}

TEST(ConfigToml, ErrorTextAndOrder) {
    auto e = read_bad("[mevo.0]\nname = \"m\"\nball_type = 256\n");
    // The column is that of the value, not the key: in "ball_type = 256" the key takes columns 1
    // to 9, and the number starts at 13.
    EXPECT_EQ(e.text(), "TOML parse error at line 3, column 13 (mevo.0.ball_type): invalid value: integer `256`, "
                        "expected u8");
    // The first problem in the file is reported, whatever the keys' names.
    e = read_bad("default_units = \"Metric\"\nchipping_clubs = [\"xx\"]\n[zeta.0]\n[mevo.0]\nball_type = -1\n"
                 "[gspro.0]\naddress = 5\n");
    EXPECT_EQ(e.key_path(), "default_units");
    EXPECT_EQ(e.line, 1u);
    e = read_bad("[mevo.0]\nball_type = -1\n[gspro.0]\naddress = 5\n");
    // Here gspro sorts before mevo by name but comes later in the text, so a reader that walked
    // the tables alphabetically would report gspro.0.address instead.
    EXPECT_EQ(e.key_path(), "mevo.0.ball_type");
    // Syntax errors, a repeated key among them, carry toml++'s description and the place.
    e = read_bad("[mevo.0]\nname = \"a\"\nname = \"b\"\n");
    EXPECT_EQ(e.code, TomlError::Code::Syntax);
    EXPECT_EQ(e.line, 3u);
    // A syntax error belongs to no key, so only the line and column locate it.
    EXPECT_TRUE(e.path.empty());
    EXPECT_TRUE(e.text().starts_with("TOML parse error at line 3, column ")) << e.text();
}

TEST(ConfigToml, HostileKeysAndTextsRoundTrip) {
    // Each id would break or change a table header if written bare. The one holding
    // "]\n[webserver.x" would even open a second section.
    const std::string ids[] = {"", "a b", "x.y", "]", "\n", "\"", "'", "0]\n[webserver.x", "\\", "é", "#", "="};
    // The string with a NUL inside is given its length of 8, as otherwise it would end at "nul".
    const std::string names[] = {"say \"hi\"", "back\\slash", "two\nlines\r\n", "tab\there", "ünïcødé ⛳ 🏌",
                                 std::string("nul\0byte", 8), "del\x7f", "esc\x1b[31m", "'''", "\"\"\"",
                                 "]\n[webserver.evil]\nbind = \"x\""};
    WrenfoldConfig c;
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        // There are twelve ids and eleven names, so the index wraps: the last id gets the first
        // name again. The offset of 3 below pairs the same ids with other names.
        c.webserver[ids[i]] = {names[i % std::size(names)], ids[i]};
        c.gspro[ids[i]] = {names[(i + 3) % std::size(names)], ids[i], std::nullopt, ids[i], std::nullopt};
    }
    SquareSection sq{"sq"};
    sq.dot_bottom_to_face_centre_mm = CalibrationMap{};
    for (const auto& id : ids) (*sq.dot_bottom_to_face_centre_mm)[id] = 1.5;
    c.square["]]"] = sq;
    const auto text = to_toml(c);
    const auto back = read_ok(text);
    EXPECT_EQ(back, c) << text;
    EXPECT_EQ(back.webserver.size(), std::size(ids));
}

TEST(ConfigToml, InvalidUtf8IsReplacedSoTheFileStaysReadable) {
    WrenfoldConfig c;
    c.mock_monitor[std::string("id\xff")] = {std::string("bad\xc3(\xed\xa0\x80x")};
    const auto back = read_ok(to_toml(c));
    ASSERT_EQ(back.mock_monitor.size(), 1u);
    EXPECT_EQ(back.mock_monitor.begin()->first, "id\xEF\xBF\xBD");
    // The lone \xc3 becomes one U+FFFD and the bracket after it survives. The encoded surrogate
    // \xed\xa0\x80 becomes three, one for each byte.
    EXPECT_EQ(back.mock_monitor.begin()->second.name, "bad\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");
}

// --- The legacy layout ---

TEST(ConfigTomlLegacy, Reading) {
    auto l = read_legacy_toml(R"(
[webserver]
bind = "0.0.0.0:8080"
[mevo.0]
name = "m"
[r10.0]
name = 5
[Mevo.1]
x = 1
)");
    ASSERT_TRUE(l) << l.error().text();
    ASSERT_TRUE(l->webserver.has_value());
    // Only bind is required in the older layout; a missing name reads as empty, and migrate fills
    // it in later. The r10 entry with a number for a name does not fail the read either.
    EXPECT_EQ(*l->webserver, (WebserverSection{"", "0.0.0.0:8080"}));
    EXPECT_EQ(l->mevo.at("0").name, "m");
    EXPECT_EQ(l->chipping_clubs, default_chipping_clubs());
    EXPECT_EQ(l->putting_clubs, default_putting_clubs());

    auto bad = read_legacy_toml("[webserver]\nname = \"w\"\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail, "missing field `bind`");
    bad = read_legacy_toml("default_units = \"Metric\"\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().key_path(), "default_units");
    // A current document with web servers is no legacy document.
    bad = read_legacy_toml("[webserver.0]\nname = \"w\"\nbind = \"b\"\n");
    ASSERT_FALSE(bad);
    // The table 0 is just an unknown key to this reader, which looks for bind directly under
    // webserver.
    EXPECT_EQ(bad.error().detail, "missing field `bind`");
}

TEST(ConfigTomlLegacy, LayoutDetection) {
    EXPECT_TRUE(is_legacy_layout("[webserver]\nname = \"w\"\nbind = \"b\"\n"));
    EXPECT_TRUE(is_legacy_layout("webserver = { bind = \"b\" }\n"));
    EXPECT_TRUE(is_legacy_layout("webserver = [\"w\", \"b\"]\n"));
    EXPECT_FALSE(is_legacy_layout("[webserver]\nname = \"w\"\n"));
    // Here bind is a section id in the current layout. Detection therefore depends on what bind
    // holds, not merely on the key being there.
    EXPECT_FALSE(is_legacy_layout("[webserver.bind]\nbind = \"b\"\n"));
    EXPECT_FALSE(is_legacy_layout("[webserver.0]\nbind = \"b\"\n"));
    EXPECT_FALSE(is_legacy_layout("[r10.0]\nname = 5\n"));
    // Text that doesn't parse counts as not legacy, rather than raising an error.
    EXPECT_FALSE(is_legacy_layout("not toml ["));
}

TEST(ConfigTomlLegacy, Migration) {
    LegacyWrenfoldConfig l;
    l.default_units = UnitSystem::Metric;
    l.putting_clubs = {};
    l.webserver = WebserverSection{"", "0.0.0.0:8080"};
    l.mevo["a"] = MevoSection::defaults();
    l.gspro["0"] = GsProSection::defaults();
    l.mock_monitor["0"] = {"mock"};
    l.random_club["0"] = {"rc"};
    const auto c = migrate(l);
    EXPECT_EQ(c.default_units, UnitSystem::Metric);
    EXPECT_TRUE(c.putting_clubs.empty());
    ASSERT_EQ(c.webserver.size(), 1u);
    // The single server moves to id "0", and its empty name is replaced by "Web Server". A name
    // already set is kept, as "Mine" shows below.
    EXPECT_EQ(c.webserver.at("0"), (WebserverSection{"Web Server", "0.0.0.0:8080"}));
    EXPECT_EQ(c.mevo, l.mevo);
    EXPECT_EQ(c.gspro, l.gspro);
    EXPECT_EQ(c.mock_monitor, l.mock_monitor);
    EXPECT_EQ(c.random_club, l.random_club);
    EXPECT_TRUE(c.r10.empty() && c.square.empty() && c.openconnect_server.empty());

    l.webserver = WebserverSection{"Mine", "1.2.3.4:1"};
    EXPECT_EQ(migrate(l).webserver.at("0").name, "Mine");
    l.webserver.reset();
    // Without a web server in the old config none is invented, although defaults() would supply
    // one.
    EXPECT_TRUE(migrate(l).webserver.empty());
}

}  // namespace
