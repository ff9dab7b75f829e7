/*
 * Pins down the JSON form of the shot data structs: which texts are accepted, how values print and
 * the exact wording of refusals. Accepted texts go through json::from_text and are compared with a
 * value or printed again by json::to_json; refused ones go through one shared helper that hands
 * back the error text. A struct may arrive as an object, matched by key, or as an array, matched
 * by position. The tests share no state, so their order does not matter.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "json/src/json.hpp"
#include "orvane/src/types.hpp"
#include "orvane/src/types_json.hpp"

namespace {

using namespace orvane::types;
using orvane::units::Distance;
using orvane::units::Velocity;

// Returns the error detail of a text that must not parse as T. If it does parse, the failure is
// recorded here and the empty string returned makes the caller's comparison fail too.
template <class T>
std::string read_error(std::string_view text) {
    auto r = json::from_text<T>(text);
    EXPECT_FALSE(r) << text;
    // EXPECT_FALSE does not stop the function, so a successful result still has to be handled
    // before error() is touched.
    return r ? std::string() : r.error().detail;
}

TEST(ShotKey, ReadsAndRefuses) {
    // Unknown keys are skipped, even when their value is itself an object or array.
    EXPECT_EQ(json::from_text<ShotKey>(R"({"shot_id":"a","shot_number":1,"extra":{"x":[1,2]}})"), (ShotKey{"a", 1}));
    EXPECT_EQ(json::from_text<ShotKey>(R"(["a",7])"), (ShotKey{"a", 7}));
    EXPECT_EQ(json::from_text<ShotKey>(R"({"shot_id":"","shot_number":0})"), (ShotKey{"", 0}));
    EXPECT_EQ(json::to_json(ShotKey{"k", 42}), R"({"shot_id":"k","shot_number":42})");
    EXPECT_EQ(read_error<ShotKey>(R"(["a"])"), "invalid length 1, expected struct ShotKey with 2 elements");
    EXPECT_EQ(read_error<ShotKey>(R"([])"), "invalid length 0, expected struct ShotKey with 2 elements");
    // Too few elements give a length error with the count found; a surplus element is reported as
    // trailing characters instead.
    EXPECT_EQ(read_error<ShotKey>(R"(["a",1,2])"), "trailing characters");
    EXPECT_EQ(read_error<ShotKey>(R"({"shot_number":1})"), "missing field `shot_id`");
    EXPECT_EQ(read_error<ShotKey>(R"({"shot_id":"a","shot_id":"b","shot_number":1})"), "duplicate field `shot_id`");
    EXPECT_EQ(read_error<ShotKey>(R"({"shot_id":"a","shot_number":-1})"), "invalid value: integer `-1`, expected u32");
    // 4294967296 is 2^32, one more than a u32 can hold.
    EXPECT_EQ(read_error<ShotKey>(R"({"shot_id":"a","shot_number":4294967296})"),
              "invalid value: integer `4294967296`, expected u32");
    // A number written with a decimal point is refused for an integer field even when it is whole.
    EXPECT_EQ(read_error<ShotKey>(R"({"shot_id":"a","shot_number":42.0})"),
              "invalid type: floating point `42.0`, expected u32");
    // The ids are equal, so differing hashes show that the shot number takes part in the hash.
    EXPECT_NE(std::hash<ShotKey>{}(ShotKey{"a", 1}), std::hash<ShotKey>{}(ShotKey{"a", 2}));
}

TEST(BallFlight, JsonForm) {
    EXPECT_EQ(json::to_json(BallFlight{}), "{}");
    // Unlike ShotKey, a short array is accepted: fields without an element stay unset.
    EXPECT_EQ(json::from_text<BallFlight>("[]"), BallFlight{});
    auto arr = json::from_text<BallFlight>("[null,-1.3,14.2]");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->launch_azimuth, -1.3);
    EXPECT_EQ(arr->launch_elevation, 14.2);
    EXPECT_FALSE(arr->launch_speed);

    // The keys stand in the order the printer uses, since the comparison is on the whole text.
    const char* text = R"({"launch_speed":"67.2mps","backspin_rpm":3200,"sidespin_rpm":-450})";
    EXPECT_EQ(json::to_json(*json::from_text<BallFlight>(text)), text);
    EXPECT_EQ(json::from_text<BallFlight>(R"({"launch_azimuth":-1})")->launch_azimuth, -1.0);
    EXPECT_FALSE(json::from_text<BallFlight>(R"({"launch_azimuth":null})")->launch_azimuth);
    EXPECT_EQ(json::from_text<BallFlight>(R"({"carry_distance":"180.5 m"})")->carry_distance, Distance::Meters(180.5));

    // A NaN in a plain number field prints as null, because JSON has no NaN, and so reads back as
    // unset. A distance prints as a string, so its NaN survives the round trip.
    BallFlight nan;
    nan.launch_azimuth = std::nan("");
    nan.carry_distance = Distance::Meters(std::nan(""));
    EXPECT_EQ(json::to_json(nan), R"({"launch_azimuth":null,"carry_distance":"NaNm"})");
    auto back = json::from_text<BallFlight>(json::to_json(nan));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->launch_azimuth);
    EXPECT_TRUE(std::isnan(back->carry_distance->value));

    EXPECT_EQ(read_error<BallFlight>(R"({"backspin_rpm":3200.0})"), "invalid type: floating point `3200.0`, expected i32");
    // The largest i32 is 2147483647, so this integer is out of range, not of the wrong type.
    EXPECT_EQ(read_error<BallFlight>(R"({"backspin_rpm":3000000000})"),
              "invalid value: integer `3000000000`, expected i32");
    EXPECT_EQ(json::from_text<BallFlight>(R"({"backspin_rpm":-20})")->backspin_rpm, -20);
    EXPECT_EQ(read_error<BallFlight>(R"({"carry_distance":180.5})"), "invalid type: floating point `180.5`, expected a string");
    EXPECT_EQ(read_error<BallFlight>("[null,null,null,null,null,null,null,null,null,null,null]"), "trailing characters");
    EXPECT_EQ(read_error<BallFlight>(R"({"launch_speed":"1mph","launch_speed":"2mph"})"), "duplicate field `launch_speed`");
    EXPECT_EQ(read_error<BallFlight>("5"), "invalid type: integer `5`, expected struct BallFlight");
}

TEST(ClubData, JsonForm) {
    // Keys are case-sensitive: "Path" counts as unknown and leaves path unset. Output follows the
    // struct's field order, not the input's, and the integer 3 prints as 3.0 because the field is
    // floating point.
    auto club = json::from_text<ClubData>(
        R"({"smash_factor":1.42,"club_speed":"94.2mph","attack_angle":3,"Path":2,"extra":{"a":[1,2]}})");
    ASSERT_TRUE(club);
    EXPECT_EQ(json::to_json(*club), R"({"club_speed":"94.2mph","attack_angle":3.0,"smash_factor":1.42})");
    EXPECT_EQ(json::to_json(ClubData{.club_height = Distance::Inches(0.47)}), R"({"club_height":"0.47in"})");
    EXPECT_EQ(json::to_json(*json::from_text<ClubData>(R"({"path":null,"face_angle":-1.5})")), R"({"face_angle":-1.5})");
    // A null still counts as an occurrence of the key, so the second one is a duplicate.
    EXPECT_EQ(read_error<ClubData>(R"({"path":null,"path":1})"), "duplicate field `path`");
    EXPECT_EQ(read_error<ClubData>(R"({"path":1,"path":1})"), "duplicate field `path`");
    EXPECT_EQ(read_error<ClubData>(R"({"path":"3"})"), "invalid type: string \"3\", expected f64");
    EXPECT_EQ(read_error<ClubData>(R"({"club_speed":95})"), "invalid type: integer `95`, expected a string");
    EXPECT_EQ(read_error<ClubData>(R"({"club_offset":"2 inches"})"),
              "invalid distance \"2 inches\": expected number with suffix (ft, in, m, cm, yd, mm)");
    auto arr = json::from_text<ClubData>(R"(["42.1mps",null,-2.1])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->club_speed, Velocity::Mps(42.1));
    EXPECT_EQ(arr->path, -2.1);
    // Elements are checked as they are read, so the wrong type of the first is reported before the
    // surplus length is noticed. With nulls throughout, the length is what fails.
    EXPECT_EQ(read_error<ClubData>("[1,2,3,4,5,6,7,8,9,10,11,12]"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_error<ClubData>(R"([null,null,null,null,null,null,null,null,null,null,null,null])"), "trailing characters");
    ClubData inf;
    inf.face_angle = INFINITY;
    EXPECT_EQ(json::to_json(inf), R"({"face_angle":null})");
}

TEST(FaceImpact, JsonForm) {
    auto impact = json::from_text<FaceImpact>(R"({"lateral":"-6.5mm","vertical":"3.0mm"})");
    ASSERT_TRUE(impact);
    // The number is formatted afresh, not kept as text: "3.0mm" comes back as "3mm".
    EXPECT_EQ(json::to_json(*impact), R"({"lateral":"-6.5mm","vertical":"3mm"})");
    EXPECT_EQ(json::from_text<FaceImpact>(R"([null,"3.0mm"])")->vertical, Distance::Millimeters(3));
    EXPECT_EQ(read_error<FaceImpact>(R"([null,null,null])"), "trailing characters");
}

}  // namespace
