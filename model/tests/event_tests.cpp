/*
 * Replays short sequences of shot messages through the aggregator and compares the joined shots,
 * then checks how a shot and an actor status are written to and read from JSON, and last how a
 * shot's speeds and lengths change under a unit system. The builders at the top make sample parts
 * and wrap them in messages, so that a case reads as a list of events. An aggregator keeps its
 * open shots from one message to the next, so the order of messages inside a case decides its
 * result, and a fresh aggregator is built for each case. The sample numbers are repeated inside
 * expected JSON strings and have to change together with them.
 */
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/src/json.hpp"
#include "model/src/event.hpp"
#include "model/src/event_json.hpp"
#include "model/src/message.hpp"
#include "model/src/message_json.hpp"
#include "model/src/shot_aggregator.hpp"

namespace {

using orvane::types::BallFlight;
using orvane::types::ClubData;
using orvane::types::FaceImpact;
using orvane::types::ShotKey;
using orvane::units::Distance;
using orvane::units::Velocity;
using wrenfold::config::UnitSystem;
using wrenfold::event::ActorStatus;
using wrenfold::event::ShotAccumulator;
using wrenfold::event::ShotAggregator;
using wrenfold::event::ShotData;
namespace msg = wrenfold::message;

// --- Aggregation -------------------------------------------------------------------------

const ShotKey k7{"0b6c1d2e-5f7a-4b8c-9d0e-1f2a3b4c5d6e", 7};
// Shares the id of k7 and differs only in the number, so a case using both shows that the number
// takes part in the match.
const ShotKey k8{"0b6c1d2e-5f7a-4b8c-9d0e-1f2a3b4c5d6e", 8};

// Sets three fields and leaves the rest absent. The numbers come back literally in the JSON text
// of WritesPresentPartsOnly.
BallFlight ball_b1() {
    BallFlight b;
    b.launch_speed = Velocity::Mph(150.2);
    b.carry_distance = Distance::Yards(250);
    b.backspin_rpm = 2500;
    return b;
}
// Has a launch speed but no carry distance and no spin. If it were merged into ball_b1 instead of
// replacing it, the 250 yards would survive and the replacement case would fail.
BallFlight ball_b2() {
    BallFlight b;
    b.launch_speed = Velocity::Mph(149.0);
    return b;
}
// Pairs a speed, which is written to JSON as text with its unit, with an angle, which is written
// as a bare number.
ClubData club_c() {
    ClubData c;
    c.club_speed = Velocity::Mph(101.5);
    c.path = -1.5;
    return c;
}
// The first length is the lateral one and the second the vertical one: 12mm and -3mm in the
// expected JSON.
FaceImpact impact_i() { return FaceImpact{Distance::Millimeters(12), Distance::Millimeters(-3)}; }

// Gives every message the same device. No expected shot mentions it, because a shot carries the
// actor and the number but no device.
msg::WrenfoldMessage from(std::string actor, msg::WrenfoldEvent event) {
    return msg::WrenfoldMessage{std::move(actor), "device-1", std::move(event)};
}
// The event struct converts to the event variant when it is passed to from(), so the helpers below
// need no explicit wrapping.
msg::WrenfoldMessage trigger(std::string a, ShotKey k) { return from(std::move(a), msg::ShotTrigger{k}); }
// Two types share a name here: the parameter is the plain measurement, while msg::BallFlight is
// the event that ties a measurement to its shot key. The club and impact helpers pair their types
// in the same way.
msg::WrenfoldMessage ball(std::string a, ShotKey k, BallFlight b) { return from(std::move(a), msg::BallFlight{k, b}); }
msg::WrenfoldMessage club(std::string a, ShotKey k, ClubData c) { return from(std::move(a), msg::ClubPath{k, c}); }
msg::WrenfoldMessage impact(std::string a, ShotKey k, FaceImpact i) { return from(std::move(a), msg::FaceImpact{k, i}); }
msg::WrenfoldMessage finished(std::string a, ShotKey k) { return from(std::move(a), msg::ShotFinished{k}); }

// Builds an expected shot with its parts in the order ball, club, impact. An absent part is passed
// as {} or std::nullopt, whereas ClubData{} is a part that is present but has no fields, and the
// two do not compare equal.
ShotData shot(std::string actor, std::uint32_t number, std::optional<BallFlight> b, std::optional<ClubData> c,
              std::optional<FaceImpact> i) {
    return ShotData{std::move(actor), number, std::move(b), std::move(c), std::move(i)};
}

// Plays each case from start to end and collects whatever feed returns. A trigger opens a shot,
// parts attach only to a shot open under the same actor and key, and a finish closes it, yielding
// a shot if at least one part arrived.
TEST(ShotAggregator, JoinsEventsByActorAndKey) {
    struct Case {
        const char* name;
        std::vector<msg::WrenfoldMessage> messages;
        std::vector<ShotData> shots;  // everything feed yields, in order
        // Tells apart two cases that both yield nothing: a shot closed without parts leaves 0
        // open, while a finish under the wrong number leaves the triggered shot open, so 1.
        std::size_t pending_after;
    };
    // One case traced: k7 is triggered, then a ball and a finish arrive under k8. Neither finds an
    // open shot, so no shot comes out and k7 still counts as pending. In the two-actor case the
    // shots come out in the order of their finishes, not of their triggers.
    const Case cases[] = {
        {"all parts",
         {trigger("mevo.0", k7), ball("mevo.0", k7, ball_b1()), club("mevo.0", k7, club_c()),
          impact("mevo.0", k7, impact_i()), finished("mevo.0", k7)},
         {shot("mevo.0", 7, ball_b1(), club_c(), impact_i())},
         0},
        {"no part yields nothing and closes the shot", {trigger("mevo.0", k7), finished("mevo.0", k7)}, {}, 0},
        {"a later ball replaces the earlier one whole",
         {trigger("mevo.0", k7), ball("mevo.0", k7, ball_b1()), ball("mevo.0", k7, ball_b2()), finished("mevo.0", k7)},
         {shot("mevo.0", 7, ball_b2(), std::nullopt, std::nullopt)},
         0},
        {"a part before its trigger is lost",
         {ball("mevo.0", k7, ball_b1()), trigger("mevo.0", k7), finished("mevo.0", k7)},
         {},
         0},
        {"a second trigger discards the parts so far",
         {trigger("mevo.0", k7), club("mevo.0", k7, club_c()), trigger("mevo.0", k7), impact("mevo.0", k7, impact_i()),
          finished("mevo.0", k7)},
         {shot("mevo.0", 7, std::nullopt, std::nullopt, impact_i())},
         0},
        {"one key from two actors is two shots",
         {trigger("mevo.0", k7), trigger("mock_monitor.0", k7), ball("mevo.0", k7, ball_b1()),
          club("mock_monitor.0", k7, club_c()), finished("mock_monitor.0", k7), finished("mevo.0", k7)},
         {shot("mock_monitor.0", 7, std::nullopt, club_c(), std::nullopt),
          shot("mevo.0", 7, ball_b1(), std::nullopt, std::nullopt)},
         0},
        {"another shot number does not reach the open shot",
         {trigger("mevo.0", k7), ball("mevo.0", k8, ball_b1()), finished("mevo.0", k8)},
         {},
         1},
        {"another actor does not reach the open shot",
         {trigger("mevo.0", k7), ball("r10.0", k7, ball_b1()), finished("r10.0", k7), finished("mevo.0", k7)},
         {},
         0},
        {"finished twice yields once",
         {trigger("mevo.0", k7), impact("mevo.0", k7, impact_i()), finished("mevo.0", k7), finished("mevo.0", k7)},
         {shot("mevo.0", 7, std::nullopt, std::nullopt, impact_i())},
         0},
        {"a part after finished is lost",
         {trigger("mevo.0", k7), finished("mevo.0", k7), ball("mevo.0", k7, ball_b1()), finished("mevo.0", k7)},
         {},
         0},
        {"an open shot waits without limit", {trigger("mevo.0", k7), trigger("mevo.0", k8)}, {}, 2},
    };
    for (const auto& c : cases) {
        // Built inside the loop, since a shot left open by one case would otherwise add to the
        // pending count of the next.
        ShotAggregator agg;
        std::vector<ShotData> got;
        for (const auto& m : c.messages)
            if (auto s = agg.feed(m)) got.push_back(*s);
        // The case name is printed with a failure because the line number is the same for all
        // cases. A failed EXPECT also lets the remaining cases run.
        EXPECT_EQ(got, c.shots) << c.name;
        EXPECT_EQ(agg.size(), c.pending_after) << c.name;
    }
}

// The id in the key serves to match events to an open shot and is dropped from the result.
// Searching the whole JSON text also catches an id that slipped in under an unexpected field name.
TEST(ShotAggregator, ShotIdIsNotPartOfTheShot) {
    ShotAggregator agg;
    agg.feed(trigger("mevo.0", k7));
    agg.feed(ball("mevo.0", k7, ball_b1()));
    auto s = agg.feed(finished("mevo.0", k7));
    // Stops the test here if no shot came out, because the next line dereferences the optional.
    ASSERT_TRUE(s);
    EXPECT_EQ(json::to_json(*s).find(k7.shot_id), std::string::npos);
}

// Drives the table directly with trigger, find and take instead of messages, to look at the limit
// on open shots and at what is dropped when it is reached.
TEST(ShotAggregator, KeepsAtMost256OpenShots) {
    ShotAggregator table;
    // Numbers 0 to 299 are opened, 44 more than the 256 that fit. The oldest go first, so 0 to 43
    // are gone and 44 is the first one left; the lookups below test both sides of that edge.
    for (std::uint32_t i = 0; i < 300; ++i) table.trigger("m", {"id", i});
    EXPECT_EQ(table.size(), ShotAggregator::kMaxOpen);
    EXPECT_FALSE(table.find("m", {"id", 43}));
    EXPECT_TRUE(table.find("m", {"id", 44}));
    EXPECT_TRUE(table.find("m", {"id", 299}));
    EXPECT_FALSE(table.find("other", {"id", 299}));  // one key from two monitors is two shots
    // A trigger again starts the shot over, with no parts.
    table.find("m", {"id", 100})->ball = orvane::types::BallFlight{};
    // The ball set on the line above is the marker: if the second trigger kept the old entry, find
    // would still show it.
    table.trigger("m", {"id", 100});
    EXPECT_FALSE(table.find("m", {"id", 100})->ball);
    // Restarting a shot that is already open does not count as one more, so the table stays at its
    // limit.
    EXPECT_EQ(table.size(), ShotAggregator::kMaxOpen);
    // take hands the shot out and removes it, so the same key finds nothing the second time.
    EXPECT_TRUE(table.take("m", {"id", 100}));
    EXPECT_FALSE(table.take("m", {"id", 100}));
}

// finish yields a shot only if a part is present, and a single one is enough. It is called on a
// temporary and on a moved object, so acc is spent afterwards and must not be used again.
TEST(ShotAccumulator, FinishNeedsAPart) {
    EXPECT_EQ(ShotAccumulator("mevo.0", k7).finish(), std::nullopt);
    ShotAccumulator acc("mevo.0", k7);
    acc.impact = impact_i();
    EXPECT_EQ(std::move(acc).finish(), shot("mevo.0", 7, std::nullopt, std::nullopt, impact_i()));
}

// --- JSON --------------------------------------------------------------------------------

TEST(ShotDataJson, WritesPresentPartsOnly) {
    // An absent part leaves no key behind, not even a null, so the smallest shot has just its
    // actor and number.
    EXPECT_EQ(json::to_json(shot("mevo.0", 5, std::nullopt, std::nullopt, std::nullopt)),
              R"({"actor":"mevo.0","shot_number":5})");
    EXPECT_EQ(json::to_json(shot("mevo.0", 5, std::nullopt, std::nullopt, impact_i())),
              R"({"actor":"mevo.0","shot_number":5,"impact":{"lateral":"12mm","vertical":"-3mm"}})");
    // 4294967295 is the largest 32-bit unsigned value, so the round trip below also covers the top
    // of the range of shot_number.
    const auto full = shot("a", 4294967295u, ball_b1(), club_c(), impact_i());
    const std::string text = json::to_json(full);
    EXPECT_EQ(text,
              R"({"actor":"a","shot_number":4294967295,"ball":{"launch_speed":"150.2mph","carry_distance":"250yd",)"
              R"("backspin_rpm":2500},"club":{"club_speed":"101.5mph","path":-1.5},)"
              R"("impact":{"lateral":"12mm","vertical":"-3mm"}})");
    EXPECT_EQ(json::from_text<ShotData>(text), full);
    // Shots in a list are written by the same rules, joined by commas without spaces.
    EXPECT_EQ(json::to_json(std::vector<ShotData>{shot("a", 1, {}, {}, {}), shot("b", 2, {}, {}, {})}),
              R"([{"actor":"a","shot_number":1},{"actor":"b","shot_number":2}])");
}

// Covers the forms a shot may arrive in, as an object or as an array of its fields in order, and
// then the exact error for each kind of bad input.
TEST(ShotDataJson, Reading) {
    // On a failed read this reports the input with its error and returns a stand-by shot named
    // "unread", so the caller's comparison fails too instead of reading a missing value.
    auto ok = [](const char* text) {
        auto r = json::from_text<ShotData>(text);
        EXPECT_TRUE(r) << text << ": " << r.error().text();
        return r.value_or(ShotData{"unread", 0});
    };
    // The actor may be left out and reads as an empty string; shot_number may not.
    EXPECT_EQ(ok(R"({"shot_number":5})"), shot("", 5, {}, {}, {}));
    // A null part counts as absent, and an unknown member is skipped together with everything
    // nested in it.
    EXPECT_EQ(ok(R"({"actor":"m","shot_number":5,"ball":null,"note":{"x":[1]}})"), shot("m", 5, {}, {}, {}));
    // Member order is free. The empty club object yields a club that is present without fields,
    // which differs from the null ball above.
    EXPECT_EQ(ok(R"({"impact":{"lateral":"1in"},"shot_number":2,"club":{}})"),
              shot("", 2, std::nullopt, ClubData{}, FaceImpact{Distance::Inches(1), std::nullopt}));
    // In the array form the values follow the field order, and optional parts may be missing from
    // the end. To give only the impact, the two places before it are filled with null, as the next
    // line does.
    EXPECT_EQ(ok(R"(["m",3])"), shot("m", 3, {}, {}, {}));
    EXPECT_EQ(ok(R"(["m",3,null,null,{}])"), shot("m", 3, {}, {}, FaceImpact{}));

    struct Case {
        const char* input;
        // Dotted path to the value that failed. It is empty when the error concerns the outer
        // object or array itself, as with a missing or duplicate field.
        const char* path;
        const char* message;
    };
    // The less obvious rows: a null actor is refused although a missing one is fine, and a
    // repeated ball is a duplicate even if both are null. 4294967296 is one past the u32 range,
    // and 1.0 is refused for being written as floating point. The empty array reports length 1,
    // not 0, because the actor at position 0 may be absent and the first value truly missing is
    // shot_number at position 1.
    const Case cases[] = {
        {R"({"actor":"m"})", "", "missing field `shot_number`"},
        {R"({"actor":null,"shot_number":1})", "actor", "invalid type: null, expected a string"},
        {R"({"shot_number":1,"actor":"a","actor":"b"})", "", "duplicate field `actor`"},
        {R"({"shot_number":1,"ball":null,"ball":null})", "", "duplicate field `ball`"},
        {R"({"shot_number":-1})", "shot_number", "invalid value: integer `-1`, expected u32"},
        {R"({"shot_number":4294967296})", "shot_number", "invalid value: integer `4294967296`, expected u32"},
        {R"({"shot_number":1.0})", "shot_number", "invalid type: floating point `1.0`, expected u32"},
        {R"({"shot_number":1,"club":{"face_angle":"x"}})", "club.face_angle",
         "invalid type: string \"x\", expected f64"},
        {R"({"shot_number":1,"ball":{"carry_distance":"5km"}})", "ball.carry_distance",
         "invalid number in distance: \"5km\""},
        {R"({"shot_number":1,"impact":7})", "impact", "invalid type: integer `7`, expected struct FaceImpact"},
        {R"(["m"])", "", "invalid length 1, expected struct ShotData with 5 elements"},
        {R"([])", "", "invalid length 1, expected struct ShotData with 5 elements"},
        {R"(["m",1,null,null,null,null])", "", "trailing characters"},
        {R"(5)", "", "invalid type: integer `5`, expected struct ShotData"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<ShotData>(c.input);
        // Reading error() needs a failed result, so an input that is accepted by mistake ends the
        // test here.
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().path(), c.path) << c.input;
        EXPECT_EQ(r.error().detail, c.message) << c.input;
    }
    // The path-reporting form puts the path before the positioned text.
    EXPECT_EQ(json::from_text<ShotData>(R"({"shot_number":1,"ball":{"carry_distance":"5km"}})").error().text_with_path(),
              "ball.carry_distance: invalid number in distance: \"5km\" at line 1 column 47");
}

// Elements of one list may mix the object and the array form, since each is read on its own.
TEST(ShotDataJson, ListsAndParsedValues) {
    auto list = json::from_text<std::vector<ShotData>>(R"([{"shot_number":1},["b",2]])");
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(*list, (std::vector<ShotData>{shot("", 1, {}, {}, {}), shot("b", 2, {}, {}, {})}));
    auto bad = json::from_text<std::vector<ShotData>>(R"([{"shot_number":1},{"shot_number":1,"ball":7}])");
    ASSERT_FALSE(bad);
    // The index in the path counts from zero, so [1] is the second shot, while the column counts
    // from one: character 44 is the digit 7.
    EXPECT_EQ(bad.error().text_with_path(), "[1].ball: invalid type: integer `7`, expected struct BallFlight at line 1 column 44");

    // Reads from a tree parsed beforehand instead of from text, and must give the same shot.
    auto v = json::parse(R"({"actor":"m","shot_number":3,"club":{"path":2}})");
    ASSERT_TRUE(v);
    ClubData c;
    c.path = 2.0;
    EXPECT_EQ(json::from_value<ShotData>(*v), shot("m", 3, std::nullopt, c, std::nullopt));
    auto missing = json::parse(R"({"actor":"m"})");
    // A parsed tree has no text positions, so the error ends without the line and column that
    // from_text adds.
    EXPECT_EQ(json::from_value<ShotData>(*missing).error().text(), "missing field `shot_number`");
}

// Each status is written as its to_string word in quotes and read back from it. Adding a status
// means extending this array and the list in the error text below.
TEST(ActorStatus, Words) {
    const ActorStatus all[] = {ActorStatus::Starting, ActorStatus::Disconnected, ActorStatus::Connected,
                               ActorStatus::Reconnecting};
    for (auto s : all) {
        const std::string text = json::to_json(s);
        EXPECT_EQ(text, "\"" + std::string(wrenfold::event::to_string(s)) + "\"");
        EXPECT_EQ(json::from_text<ActorStatus>(text), s);
    }
    EXPECT_EQ(wrenfold::event::to_string(ActorStatus::Reconnecting), "reconnecting");
    // Words are matched with their case. The column is that of the closing quote, the tenth
    // character of the input.
    EXPECT_EQ(json::from_text<ActorStatus>(R"("Starting")").error().text(),
              "unknown variant `Starting`, expected one of `starting`, `disconnected`, `connected`, `reconnecting` "
              "at line 1 column 10");
    EXPECT_EQ(json::from_text<ActorStatus>("3").error().detail, "expected value");
    // Besides the plain word, an object with the word as its only key and null as its value is
    // accepted.
    EXPECT_EQ(json::from_text<ActorStatus>(R"({"connected":null})"), ActorStatus::Connected);
}

// --- Unit conversion ---------------------------------------------------------------------

ShotData with_ball(BallFlight b) { return shot("mevo.0", 1, std::move(b), std::nullopt, std::nullopt); }
// Wraps a lone part in a shot, because the conversion is a method of the whole shot and not of its
// parts.
ShotData with_club(ClubData c) { return shot("mevo.0", 1, std::nullopt, std::move(c), std::nullopt); }

// Traces both directions by hand: 91.44 m / 0.3048 is 300 ft, and 10 mph * 0.44704 is 4.4704 m/s.
// A value already in the target system is kept as it is.
TEST(UnitConversion, IssueExamples) {
    BallFlight b;
    b.launch_speed = Velocity::Mph(10);
    b.max_height = Distance::Meters(91.44);
    const ShotData imperial = with_ball(b).to_unit_system(UnitSystem::Imperial);
    EXPECT_EQ(imperial.ball->max_height->to_string(), "300ft");
    EXPECT_EQ(imperial.ball->launch_speed, Velocity::Mph(10));

    const ShotData metric = with_ball(b).to_unit_system(UnitSystem::Metric);
    EXPECT_EQ(metric.ball->launch_speed->to_string(), "4.4704mps");
    EXPECT_EQ(metric.ball->max_height, Distance::Meters(91.44));
    // Converting there and back does not restore the start: 4.4704 * 2.23694 gives 10.000016576,
    // because the two speed factors are rounded. Conversions should therefore start from the
    // measured shot and not be chained.
    EXPECT_EQ(metric.to_unit_system(UnitSystem::Imperial).ball->launch_speed->to_string(), "10.000016576mph");
}

// The imperial unit depends on the field and not on the input: yards for carry, total and roll,
// feet for the maximum height, inches for the club lengths. In metric all of them become metres.
TEST(UnitConversion, LengthsByField) {
    struct Case {
        Distance in;
        UnitSystem to;
        const char* carry;       // carry, total and roll
        const char* max_height;
        const char* club_length;  // club offset and height
    };
    // First row: 300 ft / 3 is 100 yd, 300 ft stays, and 300 * 12 is 3600 in. The two rows after
    // the one-foot row enter the same length in metres and in yards and must print the same text.
    const Case cases[] = {
        {Distance::Feet(300), UnitSystem::Imperial, "100yd", "300ft", "3600in"},
        {Distance::Feet(1), UnitSystem::Imperial, "0.3333333333333333yd", "1ft", "12in"},
        {Distance::Meters(91.44), UnitSystem::Imperial, "100yd", "300ft", "3600in"},
        {Distance::Yards(100), UnitSystem::Imperial, "100yd", "300ft", "3600in"},
        {Distance::Yards(100), UnitSystem::Metric, "91.44m", "91.44m", "91.44m"},
        {Distance::Feet(10), UnitSystem::Metric, "3.048m", "3.048m", "3.048m"},
        {Distance::Inches(36), UnitSystem::Imperial, "1yd", "3ft", "36in"},
        {Distance::Inches(10), UnitSystem::Metric, "0.254m", "0.254m", "0.254m"},
        {Distance::Centimeters(254), UnitSystem::Metric, "2.54m", "2.54m", "2.54m"},
        {Distance::Millimeters(25.4), UnitSystem::Metric, "0.0254m", "0.0254m", "0.0254m"},
    };
    for (const auto& c : cases) {
        // The same length goes into every field, so differences in the output come from the field
        // alone.
        BallFlight b;
        b.carry_distance = b.total_distance = b.roll_distance = c.in;
        b.max_height = c.in;
        ClubData k;
        k.club_offset = k.club_height = c.in;
        const ShotData s = shot("a", 1, b, k, std::nullopt).to_unit_system(c.to);
        const std::string what = c.in.to_string();
        EXPECT_EQ(s.ball->carry_distance->to_string(), c.carry) << what;
        EXPECT_EQ(s.ball->total_distance->to_string(), c.carry) << what;
        EXPECT_EQ(s.ball->roll_distance->to_string(), c.carry) << what;
        EXPECT_EQ(s.ball->max_height->to_string(), c.max_height) << what;
        EXPECT_EQ(s.club->club_offset->to_string(), c.club_length) << what;
        EXPECT_EQ(s.club->club_height->to_string(), c.club_length) << what;
    }
}

// Each factor is applied exactly as the conversion table states it (multiply or divide).
// Between them the two inputs tell every division apart from a multiplication by the
// reciprocal.
TEST(UnitConversion, ExactOperations) {
    // For some numbers x / d and x * (1 / d) round to the same double, which would hide a wrong
    // operation. With these two, at least one differs for each divisor.
    const double inputs[] = {203.393, 175.551};
    // Checks the inputs themselves before they are used. If a new input no longer tells the two
    // operations apart for some divisor, this fails and prints that divisor.
    for (double d : {3.0, 36.0, 0.9144, 91.44, 914.4, 12.0, 0.3048, 30.48, 304.8, 0.0254, 2.54, 25.4, 100.0, 1000.0, 3.6})
        EXPECT_TRUE(inputs[0] / d != inputs[0] * (1 / d) || inputs[1] / d != inputs[1] * (1 / d)) << d;

    for (const double x : inputs) {
        struct DistCase {
            Distance in;
            // Yards, feet and inches in that order, matching the units used for the fields further
            // down.
            double carry, height, club;  // imperial results
            double metric;
        };
        // The expected values repeat the operation and the literal of the conversion, so both
        // sides round alike and can be compared exactly. Writing x * (1 / 0.9144) for x / 0.9144
        // would change the last bits and fail.
        const DistCase d[] = {
            {Distance::Feet(x), x / 3, x, x * 12, x * 0.3048},
            {Distance::Inches(x), x / 36, x / 12, x, x * 0.0254},
            {Distance::Meters(x), x / 0.9144, x / 0.3048, x / 0.0254, x},
            {Distance::Centimeters(x), x / 91.44, x / 30.48, x / 2.54, x / 100},
            {Distance::Yards(x), x, x * 3, x * 36, x * 0.9144},
            {Distance::Millimeters(x), x / 914.4, x / 304.8, x / 25.4, x / 1000},
        };
        for (const auto& c : d) {
            BallFlight b;
            b.carry_distance = b.total_distance = b.roll_distance = b.max_height = c.in;
            ClubData k;
            k.club_offset = k.club_height = c.in;
            const ShotData s = shot("a", 1, b, k, std::nullopt);
            const ShotData imp = s.to_unit_system(UnitSystem::Imperial);
            const ShotData met = s.to_unit_system(UnitSystem::Metric);
            const std::string what = c.in.to_string();
            // Compares an optional with a plain length; an empty optional never equals a value, so
            // a field lost in conversion fails here too.
            for (const auto& f : {imp.ball->carry_distance, imp.ball->total_distance, imp.ball->roll_distance})
                EXPECT_EQ(f, Distance::Yards(c.carry)) << what;
            EXPECT_EQ(imp.ball->max_height, Distance::Feet(c.height)) << what;
            EXPECT_EQ(imp.club->club_offset, Distance::Inches(c.club)) << what;
            EXPECT_EQ(imp.club->club_height, Distance::Inches(c.club)) << what;
            for (const auto& f : {met.ball->carry_distance, met.ball->total_distance, met.ball->roll_distance,
                                  met.ball->max_height, met.club->club_offset, met.club->club_height})
                EXPECT_EQ(f, Distance::Meters(c.metric)) << what;
        }

        struct SpeedCase {
            Velocity in;
            Velocity imperial, metric;
        };
        // Speeds are converted by multiplying, with one exception: km/h to m/s divides by 3.6.
        // Where input and target unit agree, the value is expected back without any factor.
        const SpeedCase v[] = {
            {Velocity::Mph(x), Velocity::Mph(x), Velocity::Mps(x * 0.44704)},
            {Velocity::Fps(x), Velocity::Mph(x * 0.681818), Velocity::Mps(x * 0.3048)},
            {Velocity::Mps(x), Velocity::Mph(x * 2.23694), Velocity::Mps(x)},
            {Velocity::Kph(x), Velocity::Mph(x * 0.621371), Velocity::Mps(x / 3.6)},
        };
        for (const auto& c : v) {
            BallFlight b;
            b.launch_speed = c.in;
            ClubData k;
            k.club_speed = k.club_speed_post = c.in;
            const ShotData s = shot("a", 1, b, k, std::nullopt);
            // Runs the same shot through both systems, each paired with its expected speed. The
            // ball speed and both club speeds must follow the same rule.
            for (auto [units, want] :
                 {std::pair{UnitSystem::Imperial, c.imperial}, std::pair{UnitSystem::Metric, c.metric}}) {
                const ShotData out = s.to_unit_system(units);
                EXPECT_EQ(out.ball->launch_speed, want) << c.in.to_string();
                EXPECT_EQ(out.club->club_speed, want) << c.in.to_string();
                EXPECT_EQ(out.club->club_speed_post, want) << c.in.to_string();
            }
        }
    }
}

// Angles, times, spins and ratios are the same in both systems, and absent fields must not come
// into being through a conversion.
TEST(UnitConversion, LeavesEverythingElseAlone) {
    BallFlight b;
    b.launch_azimuth = -2.5;
    b.launch_elevation = 12.25;
    b.flight_time = 6.5;
    b.backspin_rpm = 2800;
    b.sidespin_rpm = -300;
    b.carry_distance = Distance::Meters(200);
    ClubData c;
    c.path = 1.0;
    c.attack_angle = -3.0;
    c.face_angle = 0.5;
    c.dynamic_loft = 14.0;
    c.smash_factor = 1.48;
    c.swing_plane_horizontal = 2.0;
    c.swing_plane_vertical = 60.0;
    for (auto units : {UnitSystem::Imperial, UnitSystem::Metric}) {
        // An impact with mixed units and one without any fields. Both must come out as they went
        // in, since face impact is not converted even when its unit belongs to the other system.
        for (const FaceImpact& i : {FaceImpact{Distance::Millimeters(12), Distance::Inches(0.5)}, FaceImpact{}}) {
            const ShotData in = shot("mevo.0", 9, b, c, i);
            const ShotData out = in.to_unit_system(units);
            EXPECT_EQ(out.actor, "mevo.0");
            EXPECT_EQ(out.shot_number, 9u);
            EXPECT_EQ(out.impact, i);
            EXPECT_EQ(out.club, c);  // no speed or length to convert
            // The carry distance is the one field expected to change, so it is taken over from the
            // output and the comparison then covers all the other ball fields. Its value is
            // checked by the tests above.
            BallFlight expect = b;
            expect.carry_distance = out.ball->carry_distance;
            EXPECT_EQ(out.ball, expect);
            EXPECT_FALSE(out.ball->total_distance);  // absent stays absent
            EXPECT_FALSE(out.ball->launch_speed);
        }
    }
    // A shot without ball and club passes through both conversions unchanged, which also shows
    // that absent parts are not touched.
    const ShotData impact_only = shot("m", 2, std::nullopt, std::nullopt, impact_i());
    EXPECT_EQ(impact_only.to_unit_system(UnitSystem::Metric), impact_only);
    EXPECT_EQ(impact_only.to_unit_system(UnitSystem::Imperial), impact_only);
}

TEST(UnitConversion, TargetUnitIsCopiedBitForBit) {
    // Values that arithmetic or a plain comparison would blur: a sum slightly off 0.3, a negative
    // zero that equals positive zero, the smallest subnormal, and a NaN that does not equal
    // itself.
    const double odd[] = {0.1 + 0.2, -0.0, std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::quiet_NaN()};
    for (double x : odd) {
        BallFlight b;
        b.launch_speed = Velocity::Mps(x);
        b.carry_distance = Distance::Meters(x);
        const ShotData out = with_ball(b).to_unit_system(UnitSystem::Metric);
        // Compares the bits, since == would accept 0.0 for -0.0 and reject a NaN that was copied
        // correctly.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out.ball->launch_speed->value), std::bit_cast<std::uint64_t>(x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out.ball->carry_distance->value), std::bit_cast<std::uint64_t>(x));

        // The same check for the imperial side, with mph and inches as the units that need no
        // conversion for these fields.
        ClubData c;
        c.club_speed = Velocity::Mph(x);
        c.club_height = Distance::Inches(x);
        const ShotData imp = with_club(c).to_unit_system(UnitSystem::Imperial);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(imp.club->club_speed->value), std::bit_cast<std::uint64_t>(x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(imp.club->club_height->value), std::bit_cast<std::uint64_t>(x));
    }
}

}  // namespace
