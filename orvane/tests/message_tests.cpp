/*
 * Pins the wire behaviour of the shot protocol's messages: the words of the enumerations, which
 * inputs parse, the exact text written back and the exact text of errors. Most checks go through
 * VnpMessage::parse and to_json, the latter often by way of the helper written(). The last test
 * calls the JSON library on the inner types directly, which reaches forms that the top-level parse
 * turns into Unknown. The expected strings are compared whole, so a change to field order, record
 * names or error wording shows up here.
 */
#include <gtest/gtest.h>

#include "json/src/json.hpp"
#include "orvane/src/message.hpp"
#include "orvane/src/message_json.hpp"

namespace {

using namespace orvane::message;
using orvane::error::VnpError;
using orvane::types::ShotKey;
using orvane::units::Distance;
using orvane::units::Velocity;

// Parses and writes in one step. A failure comes back as text instead of stopping the test, so a
// mismatch in the table below prints the reason beside the expected JSON.
std::string written(std::string_view text) {
    auto m = VnpMessage::parse(text);
    if (!m) return "parse failed: " + m.error().text();
    auto out = m->to_json();
    return out ? *out : "write failed: " + out.error().text();
}

TEST(Enumerations, ExactWordsOnly) {
    EXPECT_EQ(json::from_text<Severity>(R"("critical")"), Severity::Critical);
    // rfind with position 0 checks for a prefix only, so the list of expected words that follows
    // is not pinned for severities here.
    for (const char* bad : {R"("Critical")", R"("CRITICAL")", R"("crit")"})
        EXPECT_EQ(json::from_text<Severity>(bad).error().detail.rfind("unknown variant", 0), 0u) << bad;
    EXPECT_EQ(json::from_text<Handedness>(R"("lh")"), Handedness::LeftHanded);
    EXPECT_EQ(json::to_json(Handedness::LeftHanded), R"("lh")");
    // With two known words the message joins them by "or"; with three, as for the severities, it
    // reads "expected one of" and a comma-separated list.
    EXPECT_EQ(json::from_text<Handedness>(R"("LH")").error().detail, "unknown variant `LH`, expected `rh` or `lh`");
    EXPECT_EQ(json::from_text<Handedness>(R"("left")").error().detail, "unknown variant `left`, expected `rh` or `lh`");
}

TEST(Enumerations, DisplayFormsAreTheWords) {
    // to_string gives the bare word, while to_json gives the same word in quotes.
    EXPECT_EQ(to_string(Severity::Warn), "warn");
    EXPECT_EQ(to_string(Severity::Critical), "critical");
    EXPECT_EQ(to_string(Handedness::RightHanded), "rh");
    EXPECT_EQ(to_string(DetectionMode::Full), "full");
    EXPECT_EQ(to_string(DetectionMode::Chipping), "chipping");
    EXPECT_EQ(json::from_text<DetectionMode>(R"("putting")"), DetectionMode::Putting);
    EXPECT_EQ(json::to_json(DetectionMode::Putting), R"("putting")");
}

TEST(VnpErrorDisplay, FixedTexts) {
    EXPECT_EQ(VnpError::handshake_failed("no common version").text(), "handshake failed: no common version");
    EXPECT_EQ(VnpError::connection_closed().text(), "connection closed");
    EXPECT_EQ(VnpError::connection_closed().code, orvane::error::Code::ConnectionClosed);
    // The "json: " prefix comes from VnpError, not from the JSON error inside it; the failure
    // table below relies on it too.
    EXPECT_EQ(VnpError::json(json::Error::data("missing field `x`")).text(), "json: missing field `x`");
}

TEST(VnpMessageParse, ReadsRecordsOut) {
    auto start = VnpMessage::parse(R"({"kind":"start","version":["0.1.0"],"name":"Wrenfold Dashboard"})");
    // ASSERT rather than EXPECT, because the next check reads through start and needs it to hold a
    // message.
    ASSERT_TRUE(start) << start.error().text();
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between macro arguments. Both variant layers are spelled out, so the check covers the choice
    // of protocol message over envelope as well as the fields.
    EXPECT_EQ(start->value, (std::variant<VnpEnvelope, VnpProtocolMessage>{
                                VnpProtocolMessage{protocol::Start{{"0.1.0"}, "Wrenfold Dashboard"}}}));

    // Everything is out of the usual order: "event" before "device", "ball" before "key" and
    // "kind" last. The tag therefore has to be found wherever it stands in the object.
    auto env = VnpMessage::parse(
        R"({"event":{"ball":{"launch_speed":"67.2mps","backspin_rpm":3200},"key":{"shot_id":"s1","shot_number":4},)"
        R"("kind":"ball_flight"},"device":"Mevo+"})");
    ASSERT_TRUE(env) << env.error().text();
    // std::get throws if the message is not an envelope, which fails the test with an exception.
    const auto& e = std::get<VnpEnvelope>(env->value);
    EXPECT_EQ(e.device, "Mevo+");
    const auto& flight = std::get<event::BallFlight>(e.event);
    EXPECT_EQ(flight.key, (ShotKey{"s1", 4}));
    // The string "67.2mps" arrives as a number and a unit. Equality compares both exactly, with no
    // conversion, so the same speed in another unit would not match.
    EXPECT_EQ(flight.ball->launch_speed, Velocity::Mps(67.2));
    EXPECT_EQ(flight.ball->backspin_rpm, 3200);

    // The telemetry values are strings even where they look like a number or a boolean; a real
    // true in their place is an error, as the failure table shows.
    auto telemetry = VnpMessage::parse(
        R"({"device":"R10","event":{"kind":"device_telemetry","model":"X","telemetry":{"battery":"80","ready":"true"}}})");
    ASSERT_TRUE(telemetry) << telemetry.error().text();
    const auto& t = std::get<event::DeviceTelemetry>(std::get<VnpEnvelope>(telemetry->value).event);
    EXPECT_EQ(t.model, "X");
    // An absent optional field stays empty and does not become an empty string.
    EXPECT_FALSE(t.manufacturer);
    // Guards the dereference of the optional on the next line.
    ASSERT_TRUE(t.telemetry);
    EXPECT_EQ(*t.telemetry, (std::unordered_map<std::string, std::string>{{"battery", "80"}, {"ready", "true"}}));
}

// Input, and what writing the parsed message gives back.
TEST(VnpMessageParse, WritesBackInCanonicalForm) {
    struct Case {
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        // Texts already canonical come back byte for byte.
        {R"({"kind":"start","version":["0.1.0"],"name":"Wrenfold Dashboard"})", nullptr},
        {R"({"kind":"start","version":[]})", nullptr},
        {R"({"kind":"init","version":"0.1.0"})", nullptr},
        {R"({"kind":"alert","severity":"critical","message":"unsupported version"})", nullptr},
        {R"({"kind":"set_detection_mode","mode":"chipping","handed":"lh"})", nullptr},
        {R"({"kind":"set_detection_mode","handed":"rh"})", nullptr},
        {R"({"device":"d","event":{"kind":"shot_trigger","key":{"shot_id":"a","shot_number":1}}})", nullptr},
        {R"({"device":"d","event":{"kind":"club_path","key":{"shot_id":"a","shot_number":1},)"
         R"("club":{"club_speed":"94.2mph","smash_factor":1.42}}})",
         nullptr},
        {R"({"device":"d","event":{"kind":"face_impact","key":{"shot_id":"a","shot_number":1},)"
         R"("impact":{"lateral":"-6.5mm","vertical":"3mm"}}})",
         nullptr},
        {R"({"device":"d","event":{"kind":"club_path","key":{"shot_id":"a","shot_number":1},"club":{}}})", nullptr},
        {R"({"device":"d","event":{"kind":"shot_finished","key":{"shot_id":"","shot_number":0}}})", nullptr},
        {R"({"device":"d","event":{"kind":"alert","severity":"warn","message":"low battery"}})", nullptr},
        {R"({"device":"d","event":{"kind":"device_telemetry","firmware":"1.2","telemetry":{}}})", nullptr},
        // Key order, extra keys, nulls.
        {R"({"version":"0.1.0","kind":"init","x":[1,{"y":2}],"name":"n"})", R"({"kind":"init","version":"0.1.0"})"},
        {R"({"event":{"key":["a",1],"kind":"shot_trigger"},"device":"d","extra":1})",
         R"({"device":"d","event":{"kind":"shot_trigger","key":{"shot_id":"a","shot_number":1}}})"},
        {R"({"kind":"set_detection_mode"})", R"({"kind":"set_detection_mode"})"},
        {R"({"kind":"set_detection_mode","mode":null,"handed":null})", R"({"kind":"set_detection_mode"})"},
        {R"({"kind":"start","version":["0.1.0"],"name":null})", R"({"kind":"start","version":["0.1.0"]})"},
        {R"({"device":"d","event":{"kind":"device_telemetry"}})", R"({"device":"d","event":{"kind":"device_telemetry"}})"},
        // A repeated key keeps its last value, at every depth.
        {R"({"kind":"start","kind":"init","version":"2"})", R"({"kind":"init","version":"2"})"},
        {R"({"device":"a","device":"b","event":{"kind":"shot_finished","key":{"shot_id":"x","shot_id":"y","shot_number":1}}})",
         R"({"device":"b","event":{"kind":"shot_finished","key":{"shot_id":"y","shot_number":1}}})"},
        {R"({"device":"d","event":{"kind":"device_telemetry","telemetry":{"k":"1","k":"2"}}})",
         R"({"device":"d","event":{"kind":"device_telemetry","telemetry":{"k":"2"}}})"},
        // Kinds this side does not know, and anything that is not a tagged object.
        {R"({"device":"d","event":{"kind":"club_info","club":"7i"}})", R"({"device":"d","event":{"kind":"unknown"}})"},
        {R"({"device":"d","event":{"kind":"unknown"}})", R"({"device":"d","event":{"kind":"unknown"}})"},
        {R"({"kind":"Start","version":["0.1.0"]})", R"({"kind":"unknown"})"},
        {R"({"kind":"START"})", R"({"kind":"unknown"})"},
        {R"({"kind":"club_info","version":5})", R"({"kind":"unknown"})"},
        {R"({"kind":"shot_trigger","key":{"shot_id":"a","shot_number":1}})", R"({"kind":"unknown"})"},
        {R"({"name":"x","version":["0.1.0"]})", R"({"kind":"unknown"})"},
        {"{}", R"({"kind":"unknown"})"},
        {" [] ", R"({"kind":"unknown"})"},
        {"42", R"({"kind":"unknown"})"},
        {"null", R"({"kind":"unknown"})"},
        {"true", R"({"kind":"unknown"})"},
        {R"("start")", R"({"kind":"unknown"})"},
        {R"([{"kind":"init","version":"1"}])", R"({"kind":"unknown"})"},
    };
    // A null output stands for the input itself, which is how the canonical texts are listed
    // without being repeated. The input is printed on a mismatch to identify the row.
    for (const auto& c : cases) EXPECT_EQ(written(c.input), c.output ? c.output : c.input) << c.input;
}

// Covers two stages of failure. Malformed text fails in the JSON parser, and its message carries a
// line and column; well-formed text of the wrong shape fails in the typed read, and its message
// carries no position.
TEST(VnpMessageParse, FailuresAreJsonErrors) {
    // A valid key shared by several rows, so that the field under test is the only thing wrong
    // with each of them.
    const std::string key = R"("key":{"shot_id":"a","shot_number":1})";
    struct Case {
        std::string input;
        std::string display;
    };
    // Columns count from 1 up to the offending character: {"kind":"init","version":"1"} is 29
    // characters long, a space follows, and the stray brace is at column 31. At the end of the
    // text the column is the number of characters read, hence 0 for empty input and 3 for three
    // spaces.
    const Case cases[] = {
        {"", "json: EOF while parsing a value at line 1 column 0"},
        {"   ", "json: EOF while parsing a value at line 1 column 3"},
        {R"({"kind":"init","version":"1"} {})", "json: trailing characters at line 1 column 31"},
        {R"({"kind":"init",)", "json: EOF while parsing a value at line 1 column 15"},
        // "device" decides, even beside "kind".
        {R"({"device":"d","kind":"init","version":"1"})", "json: missing field `event`"},
        {R"({"device":null,"event":{"kind":"unknown"}})", "json: invalid type: null, expected a string"},
        {R"({"device":7,"event":{"kind":"unknown"}})", "json: invalid type: integer `7`, expected a string"},
        {R"({"event":{"kind":"unknown"},"device":"d","event":5})",
         "json: invalid type: integer `5`, expected internally tagged enum VnpEvent"},
        {R"({"device":"d","event":{"shot":1}})", "json: missing field `kind`"},
        {R"({"kind":5})", "json: invalid type: integer `5`, expected variant identifier"},
        {R"({"kind":null,"version":"1"})", "json: invalid type: null, expected variant identifier"},
        {R"({"kind":"init"})", "json: missing field `version`"},
        {R"({"kind":"init","version":null})", "json: invalid type: null, expected a string"},
        {R"({"kind":"alert"})", "json: missing field `severity`"},
        {R"({"kind":"alert","message":"m"})", "json: missing field `severity`"},
        {R"({"kind":"alert","severity":"warn"})", "json: missing field `message`"},
        {R"({"kind":"alert","severity":"Warn","message":"m"})",
         "json: unknown variant `Warn`, expected one of `warn`, `error`, `critical`"},
        {R"({"kind":"set_detection_mode","mode":"Full"})",
         "json: unknown variant `Full`, expected one of `full`, `putting`, `chipping`"},
        {R"({"kind":"set_detection_mode","handed":"LH"})", "json: unknown variant `LH`, expected `rh` or `lh`"},
        {R"({"kind":"start","version":"0.1.0"})", "json: invalid type: string \"0.1.0\", expected a sequence"},
        {R"({"kind":"start","version":["0.1.0",1]})", "json: invalid type: integer `1`, expected a string"},
        {R"({"kind":"start","name":"n"})", "json: missing field `version`"},
        {R"({"device":"d","event":{"kind":"device_telemetry","telemetry":{"ready":true}}})",
         "json: invalid type: boolean `true`, expected a string"},
        {R"({"device":"d","event":{"kind":"device_telemetry","model":3}})",
         "json: invalid type: integer `3`, expected a string"},
        {R"({"device":"d","event":{"kind":"shot_trigger"}})", "json: missing field `key`"},
        {R"({"device":"d","event":{"kind":"club_path",)" + key + "}}", "json: missing field `club`"},
        {R"({"device":"d","event":{"kind":"club_path",)" + key + R"(,"club":null}})",
         "json: invalid type: null, expected struct ClubData"},
        {R"({"device":"d","event":{"kind":"face_impact",)" + key + "}}", "json: missing field `impact`"},
        {R"({"device":"d","event":{"kind":"ball_flight",)" + key + R"(,"ball":{"backspin_rpm":3200.0}}})",
         "json: invalid type: floating point `3200.0`, expected i32"},
        {R"({"device":"d","event":{"kind":"shot_finished","key":{"shot_id":"a","shot_number":-1}}})",
         "json: invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : cases) {
        auto m = VnpMessage::parse(c.input);
        // Stops at the first input that parses, since the checks below read an error that would
        // not be there.
        ASSERT_FALSE(m) << c.input;
        EXPECT_EQ(m.error().code, orvane::error::Code::Json) << c.input;
        // Compares the whole text, so it also fixes which error wins when several apply: an alert
        // with neither field names `severity`, the first in its field list.
        EXPECT_EQ(m.error().text(), c.display) << c.input;
    }
}

TEST(VnpRecords, EmbeddedReadersAndWriters) {
    // The envelope alone also takes the array form.
    auto env = json::from_text<VnpEnvelope>(R"(["d",{"kind":"shot_finished","key":["a",2]}])");
    // The outer array is read by position as device, then event, and the inner key array as
    // shot_id, then shot_number. VnpMessage::parse would give Unknown for the same text, because
    // it looks for keys only in an object.
    ASSERT_TRUE(env) << env.error().text();
    EXPECT_EQ(*env, (VnpEnvelope{"d", event::ShotFinished{{"a", 2}}}));
    // The name from RecordFields shows up after "expected" when the value is neither an object nor
    // an array.
    EXPECT_EQ(json::from_text<VnpEnvelope>("5").error().detail, "invalid type: integer `5`, expected struct VnpEnvelope");
    // Through VnpMessage::parse a bare true is a valid Unknown message; read directly as a
    // protocol message it is a type error.
    EXPECT_EQ(json::from_text<VnpProtocolMessage>("true").error().detail,
              "invalid type: boolean `true`, expected internally tagged enum VnpProtocolMessage");
    // In the array form the tag word comes first and the fields follow. Here only the key follows,
    // so the length is 1 where key and ball make 2.
    EXPECT_EQ(json::from_text<VnpEvent>(R"(["ball_flight",["a",1]])").error().detail,
              "invalid length 1, expected struct variant VnpEvent::BallFlight with 2 elements");

    // The empty braces must still leave a BallFlight behind ball, because the next line assigns
    // through it.
    event::BallFlight flight{{"s", 3}, {}};
    flight.ball->carry_distance = Distance::Meters(180.5);
    // "kind" is written first, then the fields in the order of their description. Of the ten ball
    // values only the one that was set appears, as number and suffix in one string.
    EXPECT_EQ(json::to_json(VnpEvent{flight}),
              R"({"kind":"ball_flight","key":{"shot_id":"s","shot_number":3},"ball":{"carry_distance":"180.5m"}})");
    EXPECT_EQ(json::to_json(VnpEvent{event::Unknown{}}), R"({"kind":"unknown"})");
    // The empty handedness is left out and not written as null.
    EXPECT_EQ(json::to_json(VnpProtocolMessage{protocol::SetDetectionMode{DetectionMode::Full, std::nullopt}}),
              R"({"kind":"set_detection_mode","mode":"full"})");
    // The result is compared directly with a string; an expected that held an error would compare
    // unequal, so this also checks that writing succeeded.
    EXPECT_EQ(VnpMessage{VnpProtocolMessage{protocol::Unknown{}}}.to_json(), R"({"kind":"unknown"})");
}

}  // namespace
