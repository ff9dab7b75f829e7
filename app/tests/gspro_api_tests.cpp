// The Open Connect records: their JSON form, the reading rules, debug texts, and cutting a
// stream of back-to-back objects.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/src/open_connect/api.hpp"
#include "json/src/lossy.hpp"

namespace {

namespace api = wrenfold::open_connect::api;
using api::GsProMessage;
using api::GsProResponse;

// The expected text byte for byte, with both readiness flags true. It has no CarryDistance, since
// that member is left out when unset, while the other numbers are written even at zero, as 0.0.
constexpr const char* kReadyHeartbeat =
    R"({"DeviceID":"Wrenfold","Units":"Yards","ShotNumber":0,"APIversion":"1",)"
    R"("BallData":{"Speed":0.0,"SpinAxis":0.0,"TotalSpin":0.0,"BackSpin":0.0,"SideSpin":0.0,"HLA":0.0,"VLA":0.0},)"
    R"("ClubData":{"Speed":0.0,"AngleOfAttack":0.0,"FaceToTarget":0.0,"Lie":0.0,"Loft":0.0,"Path":0.0,)"
    R"("SpeedAtImpact":0.0,"VerticalFaceImpact":0.0,"HorizontalFaceImpact":0.0,"ClosureRate":0.0},)"
    R"("ShotDataOptions":{"ContainsBallData":false,"ContainsClubData":false,"LaunchMonitorIsReady":true,)"
    R"("LaunchMonitorBallDetected":true,"IsHeartBeat":true}})";

TEST(OpenConnectRecords, HeartbeatsAreExactly513And515Bytes) {
    const auto ready = api::to_json(GsProMessage::heartbeat_with_readiness(true, true));
    EXPECT_EQ(ready, kReadyHeartbeat);
    EXPECT_EQ(ready.size(), 513u);
    // Turning the two flags from true to false adds one byte each, so 513 becomes 515. IsHeartBeat
    // stays true in both.
    const auto not_ready = api::to_json(GsProMessage::heartbeat_with_readiness(false, false));
    EXPECT_EQ(not_ready.size(), 515u);
    EXPECT_NE(not_ready.find(R"("LaunchMonitorIsReady":false,"LaunchMonitorBallDetected":false,"IsHeartBeat":true)"),
              std::string::npos);
}

// Whole numbers held as doubles must keep a decimal point, so 152 is written as 152.0, while the
// integer ShotNumber stays 7. Strings left unset are written as empty ones, not dropped.
TEST(OpenConnectRecords, MembersKeepTheirOrderAndFloatsTheirPoint) {
    GsProMessage m;
    m.device_id = "x";
    m.shot_number = 7;
    m.ball_data.speed = 152;
    m.ball_data.carry_distance = 10.936132983377078;
    m.ball_data.hla = -0.0;
    // JSON has no NaN, so the writer puts null in its place.
    m.club_data.speed = std::numeric_limits<double>::quiet_NaN();
    const auto text = api::to_json(m);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix of the text.
    EXPECT_EQ(text.rfind(R"({"DeviceID":"x","Units":"","ShotNumber":7,"APIversion":"","BallData":{"Speed":152.0,)", 0),
              0u)
        << text;
    // The sign of -0.0 survives, the carry keeps its 17 digits, and CarryDistance comes last
    // within BallData once it is set.
    EXPECT_NE(text.find(R"("HLA":-0.0,"VLA":0.0,"CarryDistance":10.936132983377078},"ClubData":{"Speed":null,)"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("\"ClubData\""), text.find("\"ShotDataOptions\""));
}

TEST(OpenConnectRecords, ResponsesWriteOnlyWhatTheyHold) {
    EXPECT_EQ(api::to_json(GsProResponse::ok("Shot received")), R"({"Code":200,"Message":"Shot received"})");
    // A player without members is still a player: it is written as {}, unlike the response above,
    // which has none and leaves Player out.
    EXPECT_EQ(api::to_json(GsProResponse{-1, "x", api::PlayerInfo{}}), R"({"Code":-1,"Message":"x","Player":{}})");
    EXPECT_EQ(api::to_json(GsProResponse{201, "p", api::PlayerInfo{"LH", std::nullopt}}),
              R"({"Code":201,"Message":"p","Player":{"Handed":"LH"}})");
}

// Only DeviceID and ShotNumber are required, in either order. The unknown member Extra is skipped
// along with the values nested in it.
TEST(OpenConnectRecords, MinimalMessageTakesDefaults) {
    const auto m = json::from_text<GsProMessage>(R"({"ShotNumber":3,"DeviceID":"d","Extra":[1,{"a":null}]})");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->device_id, "d");
    EXPECT_EQ(m->shot_number, 3u);
    EXPECT_EQ(m->units, "");
    EXPECT_EQ(m->api_version, "");
    EXPECT_EQ(m->ball_data, api::BallData{});
    EXPECT_EQ(m->club_data, api::ClubData{});
    EXPECT_EQ(m->shot_data_options, api::ShotDataOptions{});
}

// Null is accepted for a whole part, but not for a plain number inside one: the cases below refuse
// a null Speed.
TEST(OpenConnectRecords, NullPartsReadAsTheirDefaults) {
    // What real clients send in their heartbeats.
    const auto m = json::from_text<GsProMessage>(
        R"({"DeviceID":"d","ShotNumber":0,"BallData":null,"ClubData":null,"ShotDataOptions":null})");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->ball_data, api::BallData{});
    EXPECT_EQ(m->club_data, api::ClubData{});
    EXPECT_EQ(m->shot_data_options, api::ShotDataOptions{});
}

TEST(OpenConnectRecords, ReadingRulesAndErrors) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    };
    // Error texts are compared whole, position included. A missing field is reported at the
    // closing brace: {"DeviceID":"d"} has 16 characters, hence column 16. When both required
    // fields are missing, DeviceID is the one named. 4294967296 is one more than a u32 can hold.
    // An array is read as the fields in order, so ["d"] lacks Units, which has a default, and
    // fails at index 2, ShotNumber, hence "invalid length 2".
    const Case cases[] = {
        {R"({"DeviceID":"d"})", "missing field `ShotNumber` at line 1 column 16"},
        {R"({"Units":"Yards"})", "missing field `DeviceID` at line 1 column 17"},
        {R"({"DeviceID":"d","ShotNumber":7.0})", "invalid type: floating point `7.0`, expected u32 at line 1 column 32"},
        {R"({"DeviceID":"d","ShotNumber":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 31"},
        {R"({"DeviceID":"d","ShotNumber":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
        {R"({"DeviceID":"d","ShotNumber":1,"BallData":{"Speed":null}})",
         "invalid type: null, expected f64 at line 1 column 55"},
        {R"({"DeviceID":"d","ShotNumber":1,"BallData":{"Speed":1,"Speed":2}})",
         "duplicate field `Speed` at line 1 column 61"},
        {R"({"DeviceID":"d","ShotNumber":1,"ShotDataOptions":{"IsHeartBeat":1}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 65"},
        {R"({"DeviceID":5,"ShotNumber":1})", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"("text")", "invalid type: string \"text\", expected struct GsProMessage at line 1 column 6"},
        {R"(["d"])", "invalid length 2, expected struct GsProMessage with 7 elements at line 1 column 5"},
        {R"(["d","Yards",1])", nullptr},
        {R"({"DeviceID":"d","ShotNumber":1,"BallData":{"CarryDistance":null,"speed":5},"Apiversion":"9"})", nullptr},
    };
    for (const auto& c : cases) {
        const auto m = json::from_text<GsProMessage>(c.text);
        if (c.error) {
            ASSERT_FALSE(m) << c.text;
            EXPECT_EQ(m.error().text(), c.error) << c.text;
        } else {
            ASSERT_TRUE(m) << c.text << ": " << m.error().text();
            // Both cases that read must end with these defaults. The array stops before BallData,
            // and in the object the null carry counts as absent, while "speed" and "Apiversion"
            // differ in case from the real names and are ignored as unknown.
            EXPECT_FALSE(m->ball_data.carry_distance);
            EXPECT_EQ(m->ball_data.speed, 0.0);
            EXPECT_EQ(m->api_version, "");
        }
    }
    EXPECT_FALSE(json::from_text<GsProMessage>(R"(["d","Yards",1,"1",{},{},{},0])")) << "an element beyond the last field";
    // An integer is accepted where a double is expected, although 7.0 is refused above for the
    // integer ShotNumber.
    const auto speed = json::from_text<GsProMessage>(R"({"DeviceID":"d","ShotNumber":1,"BallData":{"Speed":150}})");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->ball_data.speed, 150.0);

    EXPECT_EQ(json::from_text<GsProResponse>(R"({"Code":-1,"Message":""})")->code, -1);
    EXPECT_EQ(json::from_text<GsProResponse>(R"({"Message":""})").error().text(),
              "missing field `Code` at line 1 column 14");
    // With both fields missing, the first in order, Code, is named. The array below holds Code but
    // lacks Message at index 1, hence "invalid length 1".
    EXPECT_EQ(json::from_text<GsProResponse>(R"({})").error().text(), "missing field `Code` at line 1 column 2");
    EXPECT_EQ(json::from_text<GsProResponse>(R"([200])").error().text(),
              "invalid length 1, expected struct GsProResponse with 3 elements at line 1 column 5");
}

// A null Player means no player, while a Player object whose members are null is a player that
// holds nothing. Code that tests for a player must keep the two apart.
TEST(OpenConnectRecords, PlayerNullAndEmpty) {
    const auto none = json::from_text<GsProResponse>(R"({"Code":200,"Message":"m","Player":null})");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->player);
    const auto empty = json::from_text<GsProResponse>(R"({"Code":200,"Message":"m","Player":{"Handed":null}})");
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->player);
    EXPECT_FALSE(empty->player->handed);
    EXPECT_FALSE(empty->player->club);
    // The null Handed is not written back: unset members are dropped, but the empty Player stays.
    EXPECT_EQ(api::to_json(*empty), R"({"Code":200,"Message":"m","Player":{}})");
}

// NaN does not survive a round trip. It becomes null, which reads as an absent carry because that
// field is optional.
TEST(OpenConnectRecords, NanIsWrittenAsNullAndReadBackOnlyAsAbsentCarry) {
    GsProMessage m = GsProMessage::heartbeat_with_readiness(false, false);
    m.ball_data.carry_distance = std::nan("");
    const auto with_carry = json::from_text<GsProMessage>(api::to_json(m));
    ASSERT_TRUE(with_carry) << with_carry.error().text();
    EXPECT_FALSE(with_carry->ball_data.carry_distance);
    // The other ball numbers are not optional, so one NaN among them makes the whole message
    // unreadable.
    m.ball_data.spin_axis = std::nan("");
    EXPECT_FALSE(json::from_text<GsProMessage>(api::to_json(m)));
}

// Debug texts use the snake_case member names rather than the JSON ones, show optional values as
// Some(...) or None, and escape quotes inside strings.
TEST(OpenConnectRecords, DebugTexts) {
    EXPECT_EQ(api::debug(GsProResponse::ok("Shot received")),
              R"(GsProResponse { code: 200, message: "Shot received", player: None })");
    EXPECT_EQ(api::debug(GsProResponse{400, "a\"b", api::PlayerInfo{"LH", "7I"}}),
              R"(GsProResponse { code: 400, message: "a\"b", player: Some(PlayerInfo { handed: Some("LH"), club: Some("7I") }) })");
    api::BallData ball;
    ball.speed = 152;
    ball.carry_distance = 1.5;
    EXPECT_EQ(api::debug(ball),
              "BallData { speed: 152.0, spin_axis: 0.0, total_spin: 0.0, back_spin: 0.0, side_spin: 0.0, hla: 0.0, "
              "vla: 0.0, carry_distance: Some(1.5) }");
    // Start and end are checked separately, leaving out the long run of zeros between them. The
    // closing braces in the second text also show that the options come last.
    const auto heartbeat = api::debug(GsProMessage::heartbeat_with_readiness(true, false));
    EXPECT_EQ(heartbeat.rfind(R"(GsProMessage { device_id: "Wrenfold", units: "Yards", shot_number: 0, api_version: "1", ball_data: BallData { speed: 0.0,)", 0), 0u);
    EXPECT_NE(heartbeat.find("shot_data_options: ShotDataOptions { contains_ball_data: false, contains_club_data: false, "
                             "launch_monitor_is_ready: true, launch_monitor_ball_detected: false, is_heart_beat: true } }"),
              std::string::npos)
        << heartbeat;
}

// Each call to read_next reads one object from the front of the text and reports where it ended,
// so the caller moves on by that many bytes.
TEST(OpenConnectStream, CutsBackToBackObjects) {
    const std::string a = R"({"Code":200,"Message":"a"})";
    // The leading space and the brace inside the string are deliberate: neither may upset where
    // the object is cut.
    const std::string b = R"( {"Code":201,"Message":"b}"})";
    std::string stream = a + b + "\n ";
    auto first = api::read_next<GsProResponse>(stream);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->value.message, "a");
    EXPECT_EQ((*first)->end, a.size());
    auto second = api::read_next<GsProResponse>(std::string_view(stream).substr(a.size()));
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->value.message, "b}");
    // The end counts from the start of the text passed in, not of the whole stream, and includes
    // the space skipped before the object.
    EXPECT_EQ((*second)->end, b.size());
    // Only white space is left, which is a success holding no value rather than an error.
    auto rest = api::read_next<GsProResponse>(std::string_view(stream).substr(a.size() + b.size()));
    ASSERT_TRUE(rest);
    EXPECT_FALSE(*rest);
}

// The is_eof flag separates text that more bytes could complete from text that no further bytes
// can repair.
TEST(OpenConnectStream, TellsUnfinishedFromBroken) {
    // In the second text the backslash escapes the last quote, so the string is still open. A lone
    // [ counts as unfinished because records may also come as arrays.
    for (const char* unfinished : {R"({"Code":2)", R"({"Code":200,"Message":"a\")", R"([)", "  {", R"({"Code":200,"Mess)"}) {
        const auto r = api::read_next<GsProResponse>(unfinished);
        ASSERT_FALSE(r) << unfinished;
        EXPECT_TRUE(r.error().is_eof()) << unfinished << ": " << r.error().text();
    }
    // A fault already read outweighs a missing end: the fourth text has no closing brace, but x
    // cannot begin a value. The last two are complete JSON of the wrong type, and the space after
    // 123 ends the number.
    for (const char* broken : {R"({"Code":200,"Message":x})", R"(})", R"(x{"Code":200})", R"({"Code":200,"Message":x)",
                               "123 ", R"({"Code":"200"})"}) {
        const auto r = api::read_next<GsProResponse>(broken);
        ASSERT_FALSE(r) << broken;
        EXPECT_FALSE(r.error().is_eof()) << broken << ": " << r.error().text();
    }
    // Deep nesting is refused by the reader, not followed.
    const std::string deep(100000, '[');
    const auto r = api::read_next<GsProMessage>(deep);
    ASSERT_FALSE(r);
    // No bracket is ever closed, so an end-of-input error would mean the reader had gone through
    // all 100000 levels. Any other error shows that it stopped before that.
    EXPECT_FALSE(r.error().is_eof());
}

// Valid text passes through unchanged, and what is invalid becomes U+FFFD, the bytes EF BF BD.
TEST(LossyText, ReplacesEachInvalidSequence) {
    const auto lossy_text = [](std::string_view bytes) { return json::lossy_utf8(bytes); };
    EXPECT_EQ(lossy_text("plain \xC3\xA9"), "plain \xC3\xA9");
    // The literal is split because b is a hex digit and would otherwise be taken into the \xFF
    // escape.
    EXPECT_EQ(lossy_text("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_text("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");  // a cut sequence is one replacement
    // ED cannot be followed by A0 in UTF-8, so no two of these bytes belong together and each is
    // replaced on its own. E2 82 above is a proper beginning of a three-byte sequence and so
    // counts once.
    EXPECT_EQ(lossy_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogates are not UTF-8
    EXPECT_EQ(lossy_text("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace
