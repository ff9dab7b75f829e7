/*
 * Checks the message envelope and the events it carries: how they are written as JSON, which
 * variations are accepted on reading, and the exact error for input that is refused. One table
 * holds an event of each kind with its JSON, and several tests reuse it for round trips and for
 * reordered members. The later tests cover the builder methods, the size bound on raw payloads and
 * the independence of copies. Expected errors include column numbers, so changing the length of a
 * shared sample string shifts many of them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/src/json.hpp"
#include "model/src/message.hpp"
#include "model/src/message_json.hpp"
#include "model/src/message/config_action.hpp"

namespace {

using orvane::types::ShotKey;
using orvane::units::Distance;
using orvane::units::Velocity;
namespace msg = wrenfold::message;
namespace types = orvane::types;
using orvane::message::Handedness;
using orvane::message::Severity;
using wrenfold::config::ShotDetectionMode;
using wrenfold::event::ActorStatus;
using wrenfold::game_state::Club;

// A one-letter id keeps the inputs short and their columns easy to count.
const ShotKey key{"k", 7};
// Has to stay the exact JSON form of key. It is 31 characters long, and the columns in ReadErrors
// depend on that length.
const std::string key_json = R"({"shot_id":"k","shot_number":7})";

// Both numbers appear again in expected JSON texts, in the object form as well as in the array
// form.
types::BallFlight a_ball() {
    types::BallFlight b;
    b.launch_speed = Velocity::Mps(67.25);
    b.backspin_rpm = 3100;
    return b;
}

// Reads text that must fail and returns the error with its position. If the read succeeds, the
// failure is recorded and an empty string returned, so error() is not called on a good result.
std::string error_of(const std::string& text) {
    auto r = msg::read_message(text);
    EXPECT_FALSE(r) << text;
    return r ? std::string() : r.error().text();
}

// The counterpart for text that must be read. A failed read is recorded with its error, and a
// default message lets the caller carry on with its comparison.
msg::WrenfoldMessage read_ok(const std::string& text) {
    auto r = msg::read_message(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text());
    return r ? *r : msg::WrenfoldMessage{};
}

struct EventCase {
    msg::WrenfoldEvent event;
    std::string json;
};

// One event of every kind, in kind order, with its exact JSON.
std::vector<EventCase> every_kind() {
    // Club and impact get a single field each, so the expected texts also show that absent
    // measurements are left out.
    types::ClubData club;
    club.club_speed = Velocity::Mph(94.2);
    types::FaceImpact impact;
    impact.lateral = Distance::Millimeters(-4.5);
    msg::DeviceTelemetry telemetry{"FlightScope", "Mevo+", "1.2.3", msg::Telemetry{{"ready", "true"}}};
    // The lists are restarted, stopped and started, in that order. The second one is empty, and
    // its key is missing from the expected text.
    msg::ConfigOutcome outcome{"req-1", {"mevo.0"}, {}, {"gspro.0", "r10.0"}};
    return {
        {msg::ShotTrigger{key}, R"({"kind":"shot_trigger","key":)" + key_json + "}"},
        {msg::BallFlight{key, a_ball()},
         R"({"kind":"ball_flight","key":)" + key_json + R"(,"ball":{"launch_speed":"67.25mps","backspin_rpm":3100}})"},
        {msg::ClubPath{key, club}, R"({"kind":"club_path","key":)" + key_json + R"(,"club":{"club_speed":"94.2mph"}})"},
        {msg::FaceImpact{key, impact}, R"({"kind":"face_impact","key":)" + key_json + R"(,"impact":{"lateral":"-4.5mm"}})"},
        {msg::ShotFinished{key}, R"({"kind":"shot_finished","key":)" + key_json + "}"},
        {telemetry,
         R"({"kind":"device_telemetry","manufacturer":"FlightScope","model":"Mevo+","firmware":"1.2.3","telemetry":{"ready":"true"}})"},
        {msg::Alert{Severity::Critical, "battery \"low\"\n"},
         R"({"kind":"alert","severity":"critical","message":"battery \"low\"\n"})"},
        {msg::SetDetectionMode{ShotDetectionMode::Chipping, Handedness::RightHanded},
         R"({"kind":"set_detection_mode","mode":"chipping","handed":"rh"})"},
        {msg::PlayerInfo{{"Ana"}}, R"({"kind":"player_info","player_info":{"name":"Ana"}})"},
        {msg::ClubInfo{{Club::Iron7}}, R"({"kind":"club_info","club_info":{"club":"7I"}})"},
        {msg::ConfigCommand{"req-1", msg::ConfigAction{msg::Remove{"mevo.0"}}},
         R"({"kind":"config_command","request_id":"req-1","action":{"type":"remove","id":"mevo.0"}})"},
        {outcome,
         R"({"kind":"config_outcome","request_id":"req-1","restarted":["mevo.0"],"started":["gspro.0","r10.0"]})"},
        {msg::ActorStatus{ActorStatus::Reconnecting, msg::Telemetry{{"radar_mode", "2"}}},
         R"({"kind":"actor_status","status":"reconnecting","telemetry":{"radar_mode":"2"}})"},
    };
}

// Takes each event through writing, reading from text and reading from a parsed tree, alone and
// inside an envelope.
TEST(WrenfoldEvent, EveryKindWritesKindFirstAndReadsBack) {
    const auto cases = every_kind();
    // Fails as soon as a kind is added to the variant without a sample in every_kind, which would
    // otherwise go untested.
    ASSERT_EQ(cases.size(), std::variant_size_v<msg::WrenfoldEvent>);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The position in the table must equal the index in the variant, so the samples have to
        // follow the declaration order of the kinds.
        EXPECT_EQ(c.event.index(), i);
        EXPECT_EQ(msg::to_json(c.event), c.json);
        const msg::WrenfoldMessage m = msg::WrenfoldMessage(c.event).with_actor("mevo.0");
        const std::string text = msg::to_json(m);
        EXPECT_EQ(text, R"({"actor":"mevo.0","event":)" + c.json + "}");
        EXPECT_EQ(msg::read_message(text), m) << text;
        // The second way of reading goes through a parsed tree and must agree with the direct one.
        auto parsed = json::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(json::from_value<msg::WrenfoldMessage>(*parsed), m) << text;
    }
}

// The kind decides how the other members are read, yet it may come last, so the reader has to cope
// with fields that arrive before their kind is known.
TEST(WrenfoldEvent, KindAnywhereAndUnknownMembersSkipped) {
    for (const auto& c : every_kind()) {
        // Move "kind" to the end of the object and add a member no kind knows.
        const std::string fields = c.json.substr(c.json.find(',') + 1);
        // The unknown member comes first and is nested, so skipping it means stepping over a whole
        // array and not just one token.
        std::string text = R"({"event":{"zzz":[{"a":null}],)";
        // fields still ends with the closing brace of the event, which is cut off here so that
        // more members can follow. An event without a comma has nothing besides its kind and adds
        // nothing.
        if (c.json.find(',') != std::string::npos) text += fields.substr(0, fields.size() - 1) + ",";
        text += R"("kind":")" + std::string(json::tag_word(c.event)) + R"("}})";
        // For the first kind the text becomes
        // {"event":{"zzz":[{"a":null}],"key":{...},"kind":"shot_trigger"}}.
        EXPECT_EQ(read_ok(text).event, c.event) << text;
    }
}

TEST(WrenfoldEvent, WriteRulesForAbsentAndEmptyFields) {
    struct Case {
        msg::WrenfoldEvent event;
        std::string json;
    };
    // Absent optional values and empty lists leave no key. A telemetry map that is present but
    // empty is written as {}, and actor_status always writes its map, since there it is not
    // optional.
    const Case cases[] = {
        {msg::DeviceTelemetry{}, R"({"kind":"device_telemetry"})"},
        {msg::DeviceTelemetry{std::nullopt, std::nullopt, std::nullopt, msg::Telemetry{}},
         R"({"kind":"device_telemetry","telemetry":{}})"},
        {msg::ConfigOutcome{}, R"({"kind":"config_outcome"})"},
        {msg::ConfigOutcome{std::nullopt, {}, {"mevo.0"}, {}}, R"({"kind":"config_outcome","stopped":["mevo.0"]})"},
        {msg::SetDetectionMode{std::nullopt, Handedness::LeftHanded}, R"({"kind":"set_detection_mode","handed":"lh"})"},
        {msg::SetDetectionMode{}, R"({"kind":"set_detection_mode"})"},
        {msg::PlayerInfo{}, R"({"kind":"player_info","player_info":{}})"},
        {msg::ActorStatus{ActorStatus::Connected, {}}, R"({"kind":"actor_status","status":"connected","telemetry":{}})"},
        {msg::ConfigCommand{std::nullopt, msg::ConfigAction{msg::Remove{"x"}}},
         R"({"kind":"config_command","action":{"type":"remove","id":"x"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(msg::to_json(c.event), c.json);
        // Each reads back as it was written: an empty telemetry map stays distinct from none.
        EXPECT_EQ(read_ok(R"({"event":)" + c.json + "}").event, c.event) << c.json;
    }

    // Absent defaulted fields read as empty; optional ones also take null.
    EXPECT_EQ(read_ok(R"({"event":{"kind":"actor_status","status":"starting"}})").event,
              msg::WrenfoldEvent(msg::ActorStatus{ActorStatus::Starting, {}}));
    // For the optional fields of this kind null means the same as a missing key. The map of
    // actor_status and the lists of config_outcome are stricter and refuse null, as ReadErrors
    // shows.
    EXPECT_EQ(
        read_ok(R"({"event":{"kind":"device_telemetry","model":null,"telemetry":null,"manufacturer":"m"}})").event,
        msg::WrenfoldEvent(msg::DeviceTelemetry{"m", std::nullopt, std::nullopt, std::nullopt}));
}

// The envelope is written in a fixed order: actor, device, raw_payload, event. Device and payload
// are left out when absent.
TEST(WrenfoldMessage, EnvelopeWriting) {
    const ShotKey uuid_key{"5f1c7c1e-3f7a-4b8e-9a49-0d6c2f4b7e21", 1};
    const auto finished = msg::WrenfoldMessage(msg::ShotFinished{uuid_key}).with_actor("mock_monitor.0");
    EXPECT_EQ(msg::to_json(finished),
              R"({"actor":"mock_monitor.0","event":{"kind":"shot_finished","key":{"shot_id":"5f1c7c1e-3f7a-4b8e-9a49-0d6c2f4b7e21","shot_number":1}}})");

    // Fills in every envelope member. The two bytes 0x0a and 0xff are written as "0aff", two
    // digits each with the leading zero kept.
    const auto full = msg::WrenfoldMessage(msg::ShotTrigger{key})
                          .with_actor("mevo.0")
                          .with_device("MEVO-1234")
                          .raw_binary({0x0a, 0xff});
    EXPECT_EQ(msg::to_json(full), R"({"actor":"mevo.0","device":"MEVO-1234","raw_payload":"0aff","event":)"
                                      R"({"kind":"shot_trigger","key":)" +
                                      key_json + "}}");
    // Bytes come back as the text of their hex digits.
    EXPECT_EQ(read_ok(msg::to_json(full)), msg::WrenfoldMessage(full).raw(msg::RawPayload{msg::RawPayload::Text{"0aff"}}));
}

TEST(WrenfoldMessage, EnvelopeReading) {
    struct Case {
        std::string input;
        msg::WrenfoldMessage expect;
    };
    // The expected payload is text even where the sender had bytes, because the JSON form does not
    // say which of the two it was.
    const msg::RawPayload text_aff{msg::RawPayload::Text{"0aff"}};
    // Members may come in any order, null stands for an absent device or payload, and unknown
    // members are skipped in the envelope and in the event. The last rows use arrays: the envelope
    // as actor, device, payload, event, and an event as its kind followed by its fields, with the
    // key as ["k",7].
    const Case cases[] = {
        {R"({"event":{"key":)" + key_json + R"(,"kind":"shot_trigger"}})", msg::WrenfoldMessage(msg::ShotTrigger{key})},
        {R"({"device":null,"raw_payload":null,"actor":"a","event":{"kind":"shot_trigger","key":)" + key_json +
             R"(,"ball":1}})",
         msg::WrenfoldMessage(msg::ShotTrigger{key}).with_actor("a")},
        {R"({"x":{"y":[null]},"event":{"kind":"shot_finished","key":)" + key_json +
             R"(},"raw_payload":"0aff","device":"d"})",
         msg::WrenfoldMessage(msg::ShotFinished{key}).with_device("d").raw(text_aff)},
        {R"(["a",null,null,{"kind":"shot_finished","key":)" + key_json + "}]",
         msg::WrenfoldMessage(msg::ShotFinished{key}).with_actor("a")},
        {R"(["a","d","0aff",["ball_flight",["k",7],{"launch_speed":"67.25mps","backspin_rpm":3100}]])",
         msg::WrenfoldMessage(msg::BallFlight{key, a_ball()}).with_actor("a").with_device("d").raw(text_aff)},
    };
    for (const auto& c : cases) EXPECT_EQ(read_ok(c.input), c.expect) << c.input;
}

// Fixes the complete error text with line and column, so a change in when the reader notices a
// problem shows up as well as a change in wording.
TEST(WrenfoldMessage, ReadErrors) {
    // 61 characters long. In the row with the extra 1, 15 characters come before it and a comma
    // after it, so the 1 stands at column 78, the one reported.
    const std::string trig = R"({"kind":"shot_trigger","key":)" + key_json + "}";
    struct Case {
        std::string input;
        std::string error;
    };
    // Lengths in errors count the positions that were filled, including optional ones taken as
    // absent: ["a"] reports 3, because device and payload may be missing and only the event at
    // position 3 may not. For surplus values inside an event the kind word is not counted, so
    // ["shot_finished",["k",7],1] has length 2 where 1 was expected.
    const Case cases[] = {
        {R"({"actor":"a"})", "missing field `event` at line 1 column 13"},
        {R"({"actor":null,"event":)" + trig + "}", "invalid type: null, expected a string at line 1 column 13"},
        {"5", "invalid type: integer `5`, expected struct WrenfoldMessage at line 1 column 1"},
        {"\"m\"", "invalid type: string \"m\", expected struct WrenfoldMessage at line 1 column 3"},
        {R"(["a",null,null])", "invalid length 3, expected struct WrenfoldMessage with 4 elements at line 1 column 15"},
        {R"(["a"])", "invalid length 3, expected struct WrenfoldMessage with 4 elements at line 1 column 5"},
        {R"(["a",null,null,)" + trig + ",1]", "trailing characters at line 1 column 78"},
        {R"({"raw_payload":5,"event":)" + trig + "}", "invalid type: integer `5`, expected a string at line 1 column 16"},
        {R"({"event":"x"})", "invalid type: string \"x\", expected internally tagged enum WrenfoldEvent at line 1 column 12"},
        {R"({"event":{"kind":1}})", "invalid type: integer `1`, expected variant identifier at line 1 column 19"},
        {R"({"event":{"key":)" + key_json + "}}", "missing field `kind` at line 1 column 48"},
        {R"({"event":{"kind":"shot_trigger","kind":"shot_trigger"}})", "duplicate field `kind` at line 1 column 54"},
        {R"({"event":{"kind":"shot_trigger"}})", "missing field `key` at line 1 column 32"},
        {R"({"event":{"kind":"ball_flight","key":)" + key_json + "}}", "missing field `ball` at line 1 column 69"},
        {R"({"event":{"kind":"ball_flight","ball":{},"key":{"shot_id":"k"}}})",
         "missing field `shot_number` at line 1 column 63"},
        {R"({"event":{"kind":"club_path","key":)" + key_json + R"(,"club":{},"club":{}}})",
         "duplicate field `club` at line 1 column 87"},
        {R"({"event":{"kind":"face_impact","key":)" + key_json + R"(,"impact":{"lateral":5}}})",
         "invalid type: integer `5`, expected a string at line 1 column 92"},
        {R"({"event":{"kind":"alert","severity":"warn","message":null}})",
         "invalid type: null, expected a string at line 1 column 58"},
        {R"({"event":{"kind":"actor_status","status":"connected","telemetry":null}})",
         "invalid type: null, expected a map at line 1 column 70"},
        {R"({"event":{"kind":"config_outcome","started":null}})",
         "invalid type: null, expected a sequence at line 1 column 49"},
        {R"({"event":{"kind":"config_command","request_id":"r"}})", "missing field `action` at line 1 column 51"},
        {R"({"event":{"kind":"config_command","action":{"type":"remove"}}})",
         "missing field `id` at line 1 column 61"},
        {R"({"event":[]})", "missing field `kind` at line 1 column 11"},
        {R"({"event":["shot_finished",["k",7],1]})", "invalid length 2, expected 1 element in sequence at line 1 column 36"},
        {R"({"event":["alert","warn","m",1,2]})", "invalid length 4, expected 2 elements in sequence at line 1 column 33"},
        {R"({"event":)" + trig + "} x", "trailing characters at line 1 column 73"},
        {R"({"event":)" + trig, "EOF while parsing an object at line 1 column 70"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
    // Compares only the detail, which leaves out the position.
    EXPECT_EQ(msg::read_message(R"({"actor":"a","actor":"b","event":)" + trig + "}").error().detail,
              "duplicate field `actor`");

    // The kind words are matched exactly, with case; the list names all kinds in order.
    EXPECT_EQ(error_of(R"({"event":{"kind":"ShotTrigger"}})"),
              "unknown variant `ShotTrigger`, expected one of `shot_trigger`, `ball_flight`, `club_path`, "
              "`face_impact`, `shot_finished`, `device_telemetry`, `alert`, `set_detection_mode`, `player_info`, "
              "`club_info`, `config_command`, `config_outcome`, `actor_status` at line 1 column 31");
}

// Runs through the kinds in their positional form, most of them cut short to show which field is
// the first that cannot be missing.
TEST(WrenfoldMessage, ArrayFormOfEveryKind) {
    // A required field missing names its position; optional and defaulted ones take their
    // value for absence.
    struct Case {
        std::string event;
        std::string error;  // empty: reads
    };
    // config_command reports length 1 because the request id at position 0 is optional and the
    // action at position 1 is what is missing. actor_status needs its status but reads without
    // telemetry, and the kinds with only optional or defaulted fields read from the kind word
    // alone.
    const Case cases[] = {
        {R"(["shot_trigger"])", "invalid length 0, expected struct variant WrenfoldEvent::ShotTrigger with 1 element"},
        {R"(["ball_flight",["k",7]])", "invalid length 1, expected struct variant WrenfoldEvent::BallFlight with 2 elements"},
        {R"(["club_path"])", "invalid length 0, expected struct variant WrenfoldEvent::ClubPath with 2 elements"},
        {R"(["face_impact",["k",7]])", "invalid length 1, expected struct variant WrenfoldEvent::FaceImpact with 2 elements"},
        {R"(["shot_finished"])", "invalid length 0, expected struct variant WrenfoldEvent::ShotFinished with 1 element"},
        {R"(["device_telemetry"])", ""},
        {R"(["alert","warn"])", "invalid length 1, expected struct variant WrenfoldEvent::Alert with 2 elements"},
        {R"(["set_detection_mode"])", ""},
        {R"(["player_info"])", "invalid length 0, expected struct variant WrenfoldEvent::PlayerInfo with 1 element"},
        {R"(["club_info"])", "invalid length 0, expected struct variant WrenfoldEvent::ClubInfo with 1 element"},
        {R"(["config_command"])", "invalid length 1, expected struct variant WrenfoldEvent::ConfigCommand with 2 elements"},
        {R"(["config_outcome"])", ""},
        {R"(["actor_status"])", "invalid length 0, expected struct variant WrenfoldEvent::ActorStatus with 2 elements"},
        {R"(["actor_status","connected"])", ""},
        {R"(["config_command",null,["remove","a"]])", ""},
        {R"(["device_telemetry","m",null,"f",{}])", ""},
    };
    for (const auto& c : cases) {
        const std::string text = R"({"event":)" + c.event + "}";
        auto r = msg::read_message(text);
        // An empty error marks a row that must be read. The two branches are kept apart because
        // error() may be asked for only after a failed read.
        if (c.error.empty()) {
            EXPECT_TRUE(r) << text << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << text;
            EXPECT_EQ(r.error().detail, c.error);
        }
    }
    // The accepted rows above only show that the read works; these two also check that the values
    // land in the right fields, with null leaving the model absent.
    EXPECT_EQ(read_ok(R"({"event":["device_telemetry","m",null,"f",{}]})").event,
              msg::WrenfoldEvent(msg::DeviceTelemetry{"m", std::nullopt, "f", msg::Telemetry{}}));
    EXPECT_EQ(read_ok(R"({"event":["config_command",null,["remove","a"]]})").event,
              msg::WrenfoldEvent(msg::ConfigCommand{std::nullopt, msg::ConfigAction{msg::Remove{"a"}}}));
}

TEST(WrenfoldMessage, BadInputIsRefused) {
    // Deep nesting in a member nobody reads still ends the read.
    const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"event":{"kind":"shot_trigger","key":["k",7]}})";
    // The brackets are balanced and the rest of the message is complete, so it is the depth of 200
    // that ends the read and not a syntax error.
    EXPECT_FALSE(msg::read_message(deep));
    const std::string deep_event = R"({"event":{"kind":"alert","z":)" + std::string(300, '{') + "}";
    EXPECT_FALSE(msg::read_message(deep_event));
    // Invalid UTF-8 inside a string is refused, not passed on.
    EXPECT_FALSE(msg::read_message("{\"actor\":\"\xff\",\"event\":{\"kind\":\"shot_trigger\",\"key\":[\"k\",7]}}"));
    // The byte 0xC3 opens a two-byte character, but 0x28 cannot continue one, so the sequence is
    // broken in the middle of the string.
    EXPECT_FALSE(msg::read_message("{\"event\":{\"kind\":\"alert\",\"severity\":\"warn\",\"message\":\"\xc3\x28\"}}"));
}

// The path runs from the envelope through the event to the field inside the ball. The kind does
// not appear in it, since it is a value and not a level of nesting.
TEST(WrenfoldMessage, PathOfAFailingEventField) {
    auto r = msg::read_message(R"({"event":{"kind":"ball_flight","key":["k",7],"ball":{"max_height":"3 km"}}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path(), "event.ball.max_height");
}

// Each builder method returns a message, so calls can be chained. Setting a member twice keeps the
// last value.
TEST(WrenfoldMessage, Builders) {
    const msg::WrenfoldMessage base(msg::ShotTrigger{key});
    EXPECT_EQ(base.actor, "");
    EXPECT_FALSE(base.device);
    EXPECT_FALSE(base.raw_payload);

    // The const overloads leave their source alone.
    const auto named = base.with_device("first").with_device("second");
    EXPECT_EQ(named.device, "second");
    EXPECT_FALSE(base.device);

    // Attaches bytes first and text second. There is one payload, so the text replaces the bytes
    // instead of being added to them.
    const auto replaced = named.raw_binary({0x05}).raw(msg::RawPayload{msg::RawPayload::Text{"t"}});
    EXPECT_EQ(replaced.raw_payload, (msg::RawPayload{msg::RawPayload::Text{"t"}}));
    EXPECT_EQ(base.with_actor("ws-1").actor, "ws-1");
    // Here the chain starts from a temporary, unlike the calls on the const base above, and the
    // last value wins in the same way.
    EXPECT_EQ(msg::WrenfoldMessage(base).with_actor("a").with_actor("b").actor, "b");
}

TEST(RawPayload, TextAndJsonForms) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        Bytes bytes;
        std::string text;
    };
    // Every byte gives two lowercase digits, so 0x05 becomes "05" and zero bytes are not dropped.
    // No bytes at all give an empty string, not an absent payload.
    const Case cases[] = {{{0x0a, 0xff}, "0aff"}, {{0x05}, "05"}, {{}, ""}, {{0x00, 0x10, 0xab}, "0010ab"}};
    for (const auto& c : cases) {
        const msg::RawPayload p{msg::RawPayload::Binary{c.bytes}};
        EXPECT_EQ(msg::to_string(p), c.text);
        EXPECT_EQ(json::to_json(p), "\"" + c.text + "\"");
        // Nothing ever reads back as bytes.
        EXPECT_EQ(json::from_text<msg::RawPayload>(json::to_json(p)), (msg::RawPayload{msg::RawPayload::Text{c.text}}));
    }

    // Quotes, a line break, a tab and a backslash: to_string returns them untouched, while the
    // JSON form escapes them and reading restores them.
    const msg::RawPayload quoted{msg::RawPayload::Text{"{\"Ball\":\n1}\t\\"}};
    EXPECT_EQ(msg::to_string(quoted), "{\"Ball\":\n1}\t\\");
    EXPECT_EQ(json::to_json(quoted), R"("{\"Ball\":\n1}\t\\")");
    EXPECT_EQ(json::from_text<msg::RawPayload>(json::to_json(quoted)), quoted);

    // Only a JSON string is accepted as a payload. rfind with position 0 tests whether the error
    // begins with the given words, so the rest of each message is left open.
    for (const char* bad : {"1", "null", "[\"0a\"]", "{}"})
        EXPECT_EQ(json::from_text<msg::RawPayload>(bad).error().detail.rfind("invalid type: ", 0), 0u) << bad;
}

// The bound applies to the bytes of the payload itself. What lies beyond it is dropped, but the
// original length is kept, so a reader can see how much is missing.
TEST(RawPayload, InputsOverTheBoundKeepTheirStartAndFullLength) {
    const std::size_t limit = msg::kRawPayloadBytes;
    // Builds a text payload directly, without the cut that of_text makes, so it can serve both as
    // an uncut input and as an expected value.
    const auto text_of = [](std::string t) { return msg::RawPayload{msg::RawPayload::Text{std::move(t)}}; };
    // Up to the bound: kept whole and written as before.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1100}, limit}) {
        // The largest of the three lengths is the bound itself, which still counts as within it.
        const std::string text(n, '{');
        EXPECT_EQ(msg::RawPayload::of_text(text), text_of(text)) << n;
        EXPECT_EQ(msg::bounded(text_of(text)), text_of(text)) << n;
        EXPECT_EQ(json::to_json(msg::RawPayload::of_text(text)), json::to_json(text_of(text))) << n;
    }

    // Beyond it: the start up to the last whole character within the bound, and the mark.
    struct Case {
        std::string text;
        // Number of bytes that remain. It can fall below the bound, because a character is never
        // split.
        std::size_t kept;
    };
    // Two bytes short of the bound, so the characters added in each case decide where the cut
    // falls. With "b" and the two-byte é, the é would take bytes limit and limit + 1; it does not
    // fit whole, so limit - 1 bytes remain. The three-byte € starts one byte earlier and leaves
    // limit - 2.
    const std::string almost(limit - 2, 'a');
    const Case cases[] = {
        {almost + "bcd", limit},                          // the bound between two characters
        {almost + "b\xC3\xA9", limit - 1},                // é across it
        {almost + "\xE2\x82\xAC", limit - 2},             // €
        {almost + "b\xF0\x9F\x98\x80" + "z", limit - 1},  // 😀
        {std::string(3 * limit, '"'), limit},
    };
    for (const auto& c : cases) {
        const auto p = msg::RawPayload::of_text(c.text);
        // std::get on the next line throws if the payload holds bytes, so the alternative is
        // checked first.
        ASSERT_TRUE(std::holds_alternative<msg::RawPayload::Text>(p.value));
        EXPECT_EQ(std::get<msg::RawPayload::Text>(p.value).text, c.text.substr(0, c.kept));
        // Holds the length before the cut, from which the mark in the displayed text is made.
        EXPECT_EQ(p.cut_from, c.text.size());
        const auto shown = c.text.substr(0, c.kept) + " ... (cut from " + std::to_string(c.text.size()) + " bytes)";
        // The mark is added on display and is not part of the stored text, so it does not count
        // towards the bound.
        EXPECT_EQ(msg::to_string(p), shown);
        // The dashboard reads the mark with the text.
        EXPECT_EQ(json::from_text<msg::RawPayload>(json::to_json(p)), text_of(shown));
        // Cutting a payload that already exists gives the same result as building it with of_text.
        EXPECT_EQ(msg::bounded(text_of(c.text)), p);
    }

    // Bytes alike, shown as hex digits with the mark.
    const std::vector<std::uint8_t> bytes(limit + 1, 0xab);
    // One byte over the bound, so exactly the last one is dropped.
    const auto binary = msg::RawPayload::of_bytes(bytes);
    EXPECT_EQ(std::get<msg::RawPayload::Binary>(binary.value).bytes,
              std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1));
    std::string hex;
    for (std::size_t i = 0; i < limit; ++i) hex += "ab";
    // The bound counts bytes and not digits, so the hex text is twice as long as the bound before
    // the mark is added.
    EXPECT_EQ(msg::to_string(binary), hex + " ... (cut from " + std::to_string(limit + 1) + " bytes)");
    EXPECT_EQ(msg::to_string(msg::RawPayload::of_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1))), hex);

    // Whatever a sender attaches goes through the rule once, and a cut payload stays as cut.
    const std::string big(limit * 2, 'x');
    // The three checks that follow show that raw and raw_binary apply the bound themselves, and
    // that bounded leaves a cut payload alone. Cutting it again must not replace the original
    // length with the shortened one.
    const auto cut = msg::RawPayload::of_text(big);
    EXPECT_EQ(msg::WrenfoldMessage(msg::ShotFinished{}).raw(text_of(big)).raw_payload, cut);
    EXPECT_EQ(msg::WrenfoldMessage(msg::ShotFinished{}).raw_binary(bytes).raw_payload, binary);
    EXPECT_EQ(msg::bounded(cut), cut);
}

// True only for an actor status whose map holds a reading the check looks for: battery_pct counts,
// while tilt alone or an empty map does not. The same map in a device_telemetry event does not
// count either.
TEST(WrenfoldEvent, ActorStatusWithTelemetry) {
    const msg::Telemetry battery{{"battery_pct", "80"}};
    EXPECT_TRUE(msg::is_actor_status_with_telemetry(msg::ActorStatus{ActorStatus::Connected, battery}));
    EXPECT_FALSE(msg::is_actor_status_with_telemetry(msg::ActorStatus{ActorStatus::Connected, {}}));
    EXPECT_FALSE(msg::is_actor_status_with_telemetry(msg::ActorStatus{ActorStatus::Connected, {{"tilt", "1"}}}));
    EXPECT_FALSE(msg::is_actor_status_with_telemetry(msg::DeviceTelemetry{std::nullopt, std::nullopt, std::nullopt, battery}));
}

// Some parts of an event are reached through a pointer-like member, so a copy that shared them
// would let a change in one message show up in another.
TEST(WrenfoldMessage, CopiesAreDeep) {
    msg::WrenfoldMessage original =
        msg::WrenfoldMessage(msg::BallFlight{key, a_ball()}).with_actor("mevo.0").with_device("d");
    msg::WrenfoldMessage copy = original;
    // Changes the ball through the copy. The original must keep its 3100, and the two messages
    // must then differ.
    std::get<msg::BallFlight>(copy.event).ball->backspin_rpm = 1;
    EXPECT_EQ(std::get<msg::BallFlight>(original.event).ball->backspin_rpm, 3100);
    EXPECT_NE(copy, original);
    copy = original;
    EXPECT_EQ(copy, original);
    // After the assignment the values are equal again, so only the addresses can show that the two
    // balls are separate objects.
    EXPECT_NE(&*std::get<msg::BallFlight>(copy.event).ball, &*std::get<msg::BallFlight>(original.event).ball);

    // A configuration command: the action and the configuration it carries are duplicated.
    auto config = wrenfold::config::WrenfoldConfig::defaults();
    // Held by a pointer so that the original can be destroyed while its copy lives on.
    auto command = std::make_unique<msg::WrenfoldMessage>(
        msg::ConfigCommand{"r", msg::ConfigAction{msg::ReplaceAll{config}}});
    const msg::WrenfoldMessage kept = *command;
    auto& action = *std::get<msg::ConfigCommand>(command->event).action;
    // Alters the configuration deep inside the original, below the action. The copy made before
    // must not follow.
    std::get<msg::ReplaceAll>(action).config->webserver.clear();
    EXPECT_NE(*command, kept);
    // Destroys the original before the copy is read, so the copy has to own its action and
    // configuration to still equal the defaults.
    command.reset();
    const auto& kept_action = *std::get<msg::ConfigCommand>(kept.event).action;
    EXPECT_EQ(*std::get<msg::ReplaceAll>(kept_action).config, config);
}

}  // namespace
