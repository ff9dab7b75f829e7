/*
 * Checks how a configuration is written as JSON and read back, from exact output bytes to the
 * wording of refusals. Text goes through read_json_with_path, whose error carries a path, a detail
 * and a position, and through read_json, which has to agree but gives a plain message;
 * read_json_value takes an already parsed value instead. Small helpers supply the shared output
 * prefix, a sample configuration and a reader that reports a failure without ending the test.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "model/src/config/json_form.hpp"

namespace {

using namespace wrenfold::config;
using orvane::units::Distance;

// Ends without a closing brace, so a test appends either "}" or more sections followed by the
// brace.
constexpr std::string_view kBase = R"({"default_units":"imperial","chipping_clubs":["GW","SW","LW"],"putting_clubs":["PT"])";

WrenfoldConfig example() {
    auto c = WrenfoldConfig::defaults();
    c.mevo["0"] = MevoSection::defaults();
    c.square["0"] = SquareSection::defaults();
    return c;
}

// A failed read is recorded by EXPECT and a default-constructed configuration is returned, so the
// calling test goes on and may report follow-on failures.
WrenfoldConfig read_config_ok(std::string_view text) {
    auto r = read_json_with_path(text);
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().text_with_path());
    return r ? *r : WrenfoldConfig{};
}

// defaults() and WrenfoldConfig{} differ: the first holds a webserver section "0", the second has
// the same club lists but no sections. Reading {} must give the second, without adding a
// webserver.
TEST(ConfigJson, DefaultsAndEmptyObject) {
    EXPECT_EQ(to_json(WrenfoldConfig::defaults()),
              std::string(kBase) + R"(,"webserver":{"0":{"name":"Web Server","bind":"0.0.0.0:5880"}}})");
    // An empty array is the positional form with the fields left out, so it reads like {}.
    // Whitespace around the value is accepted.
    for (const auto* text : {"{}", "[]", " {} \n\t\r"}) {
        const auto c = read_config_ok(text);
        EXPECT_EQ(c, WrenfoldConfig{}) << text;
        EXPECT_TRUE(c.webserver.empty());
        EXPECT_EQ(to_json(c), std::string(kBase) + "}");
    }
}

TEST(ConfigJson, ExampleByteForByte) {
    // Field order, the number form 80.0 and the explicit null for use_estimated all count here,
    // while the absent camera_mode and the empty tables leave no trace in the text.
    const std::string expected =
        R"({"default_units":"imperial","chipping_clubs":["GW","SW","LW"],"putting_clubs":["PT"],"webserver":{"0":{"name":"Web Server","bind":"0.0.0.0:5880"}},"mevo":{"0":{"name":"Mevo WiFi","address":"192.168.2.1:5100","ball_type":1,"tee_height":"1.5in","range":"8ft","surface_height":"0in","track_pct":80.0,"use_estimated":null}},"square":{"0":{"name":"Square Golf Omni","discard_non_putting_zero_spin":true}}})";
    EXPECT_EQ(to_json(example()), expected);
    EXPECT_EQ(read_config_ok(expected), example());
    auto plain = read_json(expected);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, example());
}

// Absent optional fields follow two rules. Some are written as null, such as use_estimated and the
// openconnect bind; others are left out, such as camera_mode and the r10 range. Moving a field
// between the rules changes the output bytes.
TEST(ConfigJson, SectionWriteRules) {
    EXPECT_EQ(json::to_json(MevoSection{"m"}),
              R"({"name":"m","address":null,"ball_type":null,"tee_height":null,"range":null,"surface_height":null,"track_pct":null,"use_estimated":null})");
    MevoSection cam{"m"};
    cam.camera_mode = CameraMode::RawFusion;
    EXPECT_NE(json::to_json(cam).find(R"("use_estimated":null,"camera_mode":"raw_fusion"})"), std::string::npos);
    EXPECT_EQ(json::to_json(R10Section{"r"}), R"({"name":"r"})");
    EXPECT_EQ(json::to_json(OpenConnectServerSection{"o"}), R"({"name":"o","bind":null})");
    EXPECT_EQ(json::to_json(GsProSection{"g", "1.2.3.4:921"}),
              R"({"name":"g","address":"1.2.3.4:921","full_monitor":null,"chipping_monitor":null,"putting_monitor":null})");
    SquareSection sq{"s"};
    // An empty map is written like an absent one, so the difference is lost on writing, although
    // the reader keeps an explicit {} as present and empty.
    sq.dot_bottom_to_face_centre_mm = CalibrationMap{};
    EXPECT_EQ(json::to_json(sq), R"({"name":"s"})");
    sq.dot_bottom_to_face_centre_mm = CalibrationMap{{"DR", 12.0}, {"3W", 11.5}};
    EXPECT_EQ(json::to_json(sq), R"({"name":"s","dot_bottom_to_face_centre_mm":{"3W":11.5,"DR":12.0}})");
}

TEST(ConfigJson, NonFiniteFloatsWriteNull) {
    WrenfoldConfig c;
    MevoSection m{"m"};
    // JSON has no NaN, so null is written. An optional field reads null as absent: the round trip
    // succeeds, but the value is gone.
    m.track_pct = std::numeric_limits<double>::quiet_NaN();
    c.mevo["0"] = m;
    const auto text = to_json(c);
    EXPECT_NE(text.find(R"("track_pct":null)"), std::string::npos);
    EXPECT_FALSE(read_config_ok(text).mevo.at("0").track_pct.has_value());

    SquareSection sq{"s"};
    // Calibration entries are plain numbers, not optionals, so the null written for infinity is
    // refused on reading, at the path of the entry itself.
    sq.dot_bottom_to_face_centre_mm = CalibrationMap{{"DR", INFINITY}};
    c.square["0"] = sq;
    auto back = read_json_with_path(to_json(c));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().path(), "square.0.dot_bottom_to_face_centre_mm.DR");
    EXPECT_EQ(back.error().detail, "invalid type: null, expected f64");
}

TEST(ConfigJson, ReadingValues) {
    // The unknown "x" is skipped whatever it holds, even twice. Repeated clubs are kept, an
    // explicit empty list does not fall back to the default, and writing restores the fixed field
    // order.
    auto c = read_config_ok(R"({"putting_clubs":[],"chipping_clubs":["GW","GW"],"default_units":"metric","x":{"deep":[1,{}]},"x":1})");
    EXPECT_EQ(c.default_units, UnitSystem::Metric);
    EXPECT_TRUE(c.putting_clubs.empty());
    EXPECT_EQ(c.chipping_clubs, (std::vector<Club>{Club::GapWedge, Club::GapWedge}));
    EXPECT_EQ(to_json(c), R"({"default_units":"metric","chipping_clubs":["GW","GW"],"putting_clubs":[]})");

    // In the positional form the first element is default_units; the lists after it are missing
    // and keep their defaults, hence three chipping clubs.
    c = read_config_ok(R"(["metric"])");
    EXPECT_EQ(c.default_units, UnitSystem::Metric);
    EXPECT_EQ(c.chipping_clubs.size(), 3u);

    // Keys match by exact case, so "Name" is unknown and the name stays empty. An enum also reads
    // from a map with one key and null. Array "1" stops after seven of nine elements, which leaves
    // use_estimated and camera_mode absent. For the repeated webserver key "w" the later section
    // stays.
    c = read_config_ok(R"({"mevo":{"0":{"Name":"x","track_pct":80,"camera_mode":{"raw_fusion":null},"use_estimated":null},
                            "1":["n",null,null,null,null,null,null]},
                    "r10":{"":{"range":null},"a.b":[]},
                    "square":{"0":{"club":"banana","dot_bottom_to_face_centre_mm":{}},
                              "1":{"dot_bottom_to_face_centre_mm":{"PT":1,"XX":2.5,"PT":3}}},
                    "gspro":{"0":["g","1.2.3.4:921"]},
                    "webserver":{"w":{"bind":"b","extra":1},"w":{"bind":"later"}}})");
    const auto& m = c.mevo.at("0");
    EXPECT_EQ(m.name, "");
    EXPECT_EQ(m.track_pct, 80.0);
    EXPECT_EQ(m.camera_mode, CameraMode::RawFusion);
    EXPECT_FALSE(m.use_estimated.has_value());
    EXPECT_EQ(c.mevo.at("1"), MevoSection{"n"});
    EXPECT_EQ(c.r10.at(""), R10Section{});
    EXPECT_EQ(c.r10.at("a.b"), R10Section{});
    EXPECT_EQ(c.square.at("0").club, "banana");
    EXPECT_FALSE(c.square.at("0").discard_non_putting_zero_spin.has_value());
    ASSERT_TRUE(c.square.at("0").dot_bottom_to_face_centre_mm.has_value());
    EXPECT_TRUE(c.square.at("0").dot_bottom_to_face_centre_mm->empty());
    // Repeated map keys are no error: PT reads 1, then 3, and the later value stays. A repeated
    // known struct field is refused instead.
    EXPECT_EQ(*c.square.at("1").dot_bottom_to_face_centre_mm, (CalibrationMap{{"PT", 3.0}, {"XX", 2.5}}));
    EXPECT_EQ(c.gspro.at("0"), (GsProSection{"g", "1.2.3.4:921"}));
    EXPECT_EQ(c.webserver.at("w"), (WebserverSection{"", "later"}));
}

// An empty path means the top level. A null message leaves the wording unchecked, while the path
// and the agreement between readers are still tested.
struct BadCase {
    const char* input;
    const char* path;
    const char* message;  // without position
};

TEST(ConfigJson, ReadErrorsWithPath) {
    // A wrong value is reported at its own field, but a missing or duplicate field at the
    // enclosing object, which for a second mevo is the top level. ["x"] and [] both give length 1:
    // an absent name is filled in, so the second element is the first one found missing.
    const BadCase cases[] = {
        {R"({"webserver":{"main":{"name":"x"}}})", "webserver.main", "missing field `bind`"},
        {R"({"chipping_clubs":["GW","SW","LW","7i"]})", "chipping_clubs[3]",
         "unknown variant `7i`, expected one of `DR`, `3W`, `5W`, `7W`, `3H`, `4H`, `5H`, `3I`, `4I`, `5I`, `6I`, "
         "`7I`, `8I`, `9I`, `PW`, `GW`, `SW`, `LW`, `PT`"},
        {R"({"putting_clubs":["pt"]})", "putting_clubs[0]", nullptr},
        {R"({"mevo":{"0":["x"]}})", "mevo.0", "invalid length 1, expected struct MevoSection with 9 elements"},
        {R"({"mevo":{"0":[]}})", "mevo.0", "invalid length 1, expected struct MevoSection with 9 elements"},
        {R"({"gspro":{"0":["g"]}})", "gspro.0", "invalid length 1, expected struct GsProSection with 5 elements"},
        {R"({"webserver":{"0":["w"]}})", "webserver.0",
         "invalid length 1, expected struct WebserverSection with 2 elements"},
        {R"({"openconnect_server":{"0":[]}})", "openconnect_server.0",
         "invalid length 1, expected struct OpenConnectServerSection with 2 elements"},
        {R"({"mevo":{"0":{"tee_height":"8 meters"}}})", "mevo.0.tee_height", nullptr},
        {R"({"mevo":{"0":{"tee_height":1.5}}})", "mevo.0.tee_height",
         "invalid type: floating point `1.5`, expected a string"},
        {R"({"mevo":{"0":{"ball_type":256}}})", "mevo.0.ball_type", "invalid value: integer `256`, expected u8"},
        {R"({"mevo":{"0":{"ball_type":-1}}})", "mevo.0.ball_type", "invalid value: integer `-1`, expected u8"},
        {R"({"mevo":{"0":{"ball_type":1.0}}})", "mevo.0.ball_type", "invalid type: floating point `1.0`, expected u8"},
        {R"({"mevo":{"0":{"camera_mode":"raw-fusion"}}})", "mevo.0.camera_mode",
         "unknown variant `raw-fusion`, expected one of `standard`, `fusion`, `raw_fusion`"},
        {R"({"mevo":{"0":{"address":null,"address":"x"}}})", "mevo.0", "duplicate field `address`"},
        {R"({"mevo":{"0":{"name":null}}})", "mevo.0.name", "invalid type: null, expected a string"},
        {R"({"mevo":{"0":null}})", "mevo.0", "invalid type: null, expected struct MevoSection"},
        {R"({"mevo":null})", "mevo", "invalid type: null, expected a map"},
        {R"({"mevo":[]})", "mevo", "invalid type: sequence, expected a map"},
        {R"({"mevo":{"0":{"use_estimated":"true"}}})", "mevo.0.use_estimated",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"square":{"0":{"dot_bottom_to_face_centre_mm":{"PT":null}}}})", "square.0.dot_bottom_to_face_centre_mm.PT",
         "invalid type: null, expected f64"},
        {R"({"default_units":"Metric"})", "default_units", "unknown variant `Metric`, expected `imperial` or `metric`"},
        {R"({"default_units":" metric"})", "default_units", nullptr},
        {R"({"default_units":null})", "default_units", nullptr},
        {R"({"chipping_clubs":"GW"})", "chipping_clubs", "invalid type: string \"GW\", expected a sequence"},
        {R"({"mevo":{},"mevo":{}})", "", "duplicate field `mevo`"},
        {R"(5)", "", "invalid type: integer `5`, expected struct WrenfoldConfig"},
        {R"({} x)", "", "trailing characters"},
        {R"({"webserver":{"0":["n","b","x"]}})", "webserver.0", "trailing characters"},
        {R"({"mevo":)", "mevo", nullptr},
    };
    for (const auto& bad : cases) {
        auto r = read_json_with_path(bad.input);
        ASSERT_FALSE(r) << bad.input;
        const auto& e = r.error();
        EXPECT_EQ(e.path(), bad.path) << bad.input;
        if (bad.message) {
            EXPECT_EQ(e.detail, bad.message) << bad.input;
        }
        EXPECT_TRUE(e.has_position()) << bad.input;
        // The path and its colon are added only when there is a path; a top-level error has no
        // leading ": ".
        const std::string expected_text = *bad.path ? std::string(bad.path) + ": " + e.text() : e.text();
        EXPECT_EQ(e.text_with_path(), expected_text);
        // The plain reader fails on the same input with the same message, without the path.
        auto plain = read_json(bad.input);
        ASSERT_FALSE(plain) << bad.input;
        EXPECT_EQ(plain.error(), e.text());
    }
}

TEST(ConfigJson, PathTextExamples) {
    auto r = read_json_with_path(R"({"webserver":{"main":{"name":"x"}}})");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text_with_path().starts_with("webserver.main: missing field `bind`"));
    r = read_json_with_path(R"({"chipping_clubs":["GW","SW","LW","7i"]})");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text_with_path().starts_with("chipping_clubs[3]: unknown variant `7i`"));
    r = read_json_with_path(R"({"mevo":{"0":["x"]}})");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text_with_path().starts_with(
        "mevo.0: invalid length 1, expected struct MevoSection with 9 elements"));
}

TEST(ConfigJson, ReadFromParsedValue) {
    auto value = json::parse(to_json(example()));
    ASSERT_TRUE(value);
    // Works on a value tree instead of text, and its error is a plain string with neither path nor
    // position.
    auto c = read_json_value(*value);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, example());

    // Wording can differ from the text reader: three elements for a two-field section are "invalid
    // length 3" here but "trailing characters" when read from text. The empty map fails because an
    // enum given as a map needs exactly one key to name the variant.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"webserver":{"0":["n","b","x"]}})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"default_units":null})", "invalid type: null, expected string or map"},
        {R"({"default_units":{}})", "invalid value: map, expected map with a single key"},
        {R"({"mevo":{"0":{"address":null,"address":"x"}}})", "duplicate field `address`"},
        {R"({"webserver":{"0":{"name":"x"}}})", "missing field `bind`"},
    };
    for (const auto& [text, message] : cases) {
        auto v = json::parse(text);
        ASSERT_TRUE(v) << text;
        auto r = read_json_value(*v);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
}

}  // namespace
