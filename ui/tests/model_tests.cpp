// The dashboard's model: texts, rows, the server client's parsing and the base URL.
#include <gtest/gtest.h>

#include <deque>

#include "model/src/message.hpp"
#include "model/src/message/config_action.hpp"
#include "ui/src/net.hpp"
#include "ui/src/panels/texts.hpp"
#include "ui/src/types.hpp"

namespace wrenfold::ui {
namespace {

using namespace message;
using orvane::message::Handedness;
using orvane::message::Severity;
using orvane::units::Distance;
using orvane::units::Velocity;

// Gives the id and the number different texts, so "trigger #7" shows that the number is printed
// and not the id.
ShotKey key(std::uint32_t n) { return ShotKey{"id-" + std::to_string(n), n}; }

TEST(EventDebug, EveryKindAndVariant) {
    DeviceTelemetry ready;
    // Only "ready" is expected in the text: the second key shows that other telemetry is left out
    // of it.
    ready.telemetry = Telemetry{{"ready", "true"}, {"x", "1"}};
    DeviceTelemetry named;
    named.manufacturer = "FlightScope";
    named.model = "Mevo+";
    // A map that is present but empty has to read like no map at all: both give "device: ? ?".
    DeviceTelemetry empty_map;
    empty_map.telemetry = Telemetry{};
    ConfigOutcome with_id;
    with_id.request_id = "0a1b2c3d";
    const std::vector<std::pair<WrenfoldEvent, std::string>> cases{
        {ShotTrigger{key(7)}, "trigger #7"},
        {message::BallFlight{key(7), orvane::types::BallFlight{}}, "ball #7"},
        {ClubPath{key(8), orvane::types::ClubData{}}, "club #8"},
        {message::FaceImpact{key(9), orvane::types::FaceImpact{}}, "impact #9"},
        {ShotFinished{key(10), }, "finished #10"},
        {ready, "ready=true"},
        {named, "device: FlightScope Mevo+"},
        {DeviceTelemetry{}, "device: ? ?"},
        {empty_map, "device: ? ?"},
        {Alert{Severity::Warn, "low battery"}, "[warn] low battery"},
        {Alert{Severity::Critical, "x"}, "[critical] x"},
        {SetDetectionMode{}, "no-op"},
        {SetDetectionMode{std::nullopt, Handedness::LeftHanded}, "handed=lh"},
        {SetDetectionMode{config::ShotDetectionMode::Putting, std::nullopt}, "Putting"},
        {SetDetectionMode{config::ShotDetectionMode::Chipping, Handedness::RightHanded}, "Chipping handed=rh"},
        {PlayerInfo{{"Ada"}}, "name=Ada"},
        {PlayerInfo{{std::nullopt}}, "name=?"},
        {ClubInfo{{game_state::Club::Iron7}}, "club=7I"},
        {ConfigCommand{std::nullopt, ConfigAction{message::Remove{"mevo.0"}}}, "Remove { id: \"mevo.0\" }"},
        {with_id, "outcome(0a1b2c3d)"},
        {ConfigOutcome{}, "outcome"},
        {ActorStatus{event::ActorStatus::Reconnecting, {}}, "Reconnecting"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(panels::event_debug(event), text);
    // The log kind of an alert carries its severity, unlike that of a shot event, which is the
    // bare kind.
    EXPECT_EQ(panels::log_kind(Alert{Severity::Critical, ""}), "alert_critical");
    EXPECT_EQ(panels::log_kind(Alert{Severity::Error, ""}), "alert_error");
    EXPECT_EQ(panels::log_kind(ShotTrigger{key(1)}), "shot_trigger");
}

TEST(Texts, NumbersTimesAndLabels) {
    EXPECT_EQ(panels::opt_f(std::nullopt, 0), "-");
    EXPECT_EQ(panels::opt_f(std::nullopt, 3), "-");
    // 2.5 is exactly a half, so the tie goes to the even 2 and not up to 3.
    EXPECT_EQ(panels::opt_f(2.5, 0), "2");
    EXPECT_EQ(panels::opt_f(12.345, 1), "12.3");
    EXPECT_EQ(panels::opt_i(-250), "-250");
    EXPECT_EQ(panels::opt_i(std::nullopt), "-");
    EXPECT_EQ(panels::extract_time("2026-12-14T16:20:01.123Z"), "16:20:01.123");
    // Without a "T" the text comes back whole, its "Z" included.
    EXPECT_EQ(panels::extract_time("12:00:00Z"), "12:00:00Z");
    // The cut is at the first "T", and every "Z" at the end goes: "aTbTcZZ" loses "aT" and "ZZ".
    EXPECT_EQ(panels::extract_time("aTbTcZZ"), "bTc");
    // The last three digits are the milliseconds and must come out as ".123", not rounded into the
    // second.
    EXPECT_EQ(panels::rfc3339_utc(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'781'454'001'123))),
              "2026-06-14T16:20:01.123Z");
    EXPECT_EQ(panels::unit_labels(config::UnitSystem::Metric).speed, "m/s");
    EXPECT_EQ(panels::unit_labels(config::UnitSystem::Imperial).distance, "yd");
}

TEST(ShotRows, ConversionsAndCells) {
    event::ShotData shot;
    shot.actor = "mock_monitor.0";
    shot.shot_number = 3;
    orvane::types::BallFlight ball;
    // Given in feet although the imperial table shows yards, so the conversion has to start from
    // the value's own unit: 450 / 3 = 150.
    ball.carry_distance = Distance::Feet(450);
    ball.max_height = Distance::Meters(10);
    ball.launch_speed = Velocity::Mph(100);
    ball.backspin_rpm = 3000;
    orvane::types::ClubData club;
    club.smash_factor = 1.4567;
    shot.ball = ball;
    shot.club = club;
    shot.impact = orvane::types::FaceImpact{};
    const auto row = types::ShotRow::from_shot(shot);
    EXPECT_EQ(row.shot_id, "");
    EXPECT_EQ(row.actor, "mock_monitor.0");

    const auto imperial = panels::shot_cells(row.to_unit_system(config::UnitSystem::Imperial), "Mock");
    EXPECT_EQ(imperial[0], "Mock");
    EXPECT_EQ(imperial[1], "3");
    EXPECT_EQ(imperial[5], "150.0");  // 450 ft carry in yards
    EXPECT_EQ(imperial[6], "32.8");   // 10 m height in feet
    EXPECT_EQ(imperial[7], "3000");
    // The ball data is there but this value of it was not set: a dash stands for a single missing
    // value, not just for a missing section.
    EXPECT_EQ(imperial[8], "-");
    EXPECT_EQ(imperial[14], "1.46");
    const auto metric = panels::shot_cells(row.to_unit_system(config::UnitSystem::Metric), "");
    EXPECT_EQ(metric[0], "-");
    // 100 mph times 0.44704 is 44.704, shown with one decimal.
    EXPECT_EQ(metric[2], "44.7");  // 100 mph in m/s

    // A row without ball, club or impact data: from cell 2 on, after the name and the shot number,
    // there are only dashes.
    types::ShotRow bare{std::nullopt, std::nullopt, "a", "s", 1};
    for (std::size_t i = 2; i < 15; ++i) EXPECT_EQ(panels::shot_cells(bare, "a")[i], "-") << i;
}

TEST(WsFrames, InitMessagesAndDroppedFrames) {
    EXPECT_EQ(types::parse_init(R"({"kind":"init","actor_id":"ws.0a1b2c3d","x":1})"), "ws.0a1b2c3d");
    // An init without an actor id is still an init: it gives an empty text, where a frame that is
    // no init gives no value.
    EXPECT_EQ(types::parse_init(R"({"kind":"init"})"), "");
    // The array form is accepted too, with the fields by position.
    EXPECT_EQ(types::parse_init(R"(["init","ws.1"])"), "ws.1");
    EXPECT_FALSE(types::parse_init(R"({"kind":"start"})"));
    // The server's version refusal is an alert without an envelope: neither init nor message.
    const std::string refusal = R"({"kind":"alert","severity":"error","message":"no compatible version"})";
    EXPECT_FALSE(types::parse_init(refusal));
    EXPECT_FALSE(types::parse_ws_message(refusal));
    // Each of these fails at another stage: no text, no JSON, no fields, an unknown event kind,
    // JSON cut short, and bytes that are not UTF-8. All must come back as no value rather than as
    // an exception, which would fail the test.
    for (const char* bad : {"", "not json", "{}", R"({"actor":"a","event":{"kind":"bogus"}})", "[1,2", "\xff\xfe"})
        EXPECT_FALSE(types::parse_ws_message(bad)) << bad;
}

TEST(PollWs, StopsAtClosedAndKeepsTheRest) {
    struct Queue : platform::WsConnection {
        std::deque<platform::WsEvent> events;
        void send_text(std::string) override {}
        std::optional<platform::WsEvent> next() override {
            if (events.empty()) return std::nullopt;
            auto e = events.front();
            events.pop_front();
            return e;
        }
    } ws;
    using K = platform::WsEvent::Kind;
    // Written by the model's own serializer, so the poll is tested on the same JSON form that the
    // model produces.
    const auto msg = to_json(WrenfoldMessage("mock.0", std::nullopt, ShotTrigger{key(1)}));
    // Of these seven the binary frame and the junk text are dropped and Closed ends the poll, so
    // four events come out and the last text is not read.
    ws.events = {{K::Opened, ""}, {K::Text, R"({"kind":"init"})"}, {K::Binary, "\x01"}, {K::Text, "junk"},
                 {K::Text, msg},  {K::Closed, ""},                   {K::Text, msg}};
    const auto events = net::poll_ws(ws);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<types::ws::Opened>(events[0]));
    EXPECT_TRUE(std::holds_alternative<types::ws::Init>(events[1]));
    EXPECT_TRUE(std::holds_alternative<types::ws::Message>(events[2]));
    EXPECT_TRUE(std::holds_alternative<types::ws::Closed>(events[3]));
    EXPECT_EQ(ws.events.size(), 1u);  // left for the next poll
}

TEST(BaseUrl, OnceOnlyAndWebSocketAddress) {
    // The address is state of the whole process, so the default has to be read before the first
    // set. The second set is ignored: 6001 stays.
    EXPECT_EQ(net::base_url(), "http://127.0.0.1:5880");
    net::set_base_url("http://127.0.0.1:6001");
    net::set_base_url("http://10.0.0.1:7000");
    EXPECT_EQ(net::base_url(), "http://127.0.0.1:6001");
    EXPECT_EQ(net::ws_url_from_base("http://127.0.0.1:5880"), "ws://127.0.0.1:5880/vnp");
    EXPECT_EQ(net::ws_url_from_base("https://h:8443"), "wss://h:8443/vnp");
    // Browsers give "null" as the origin of a page without a usable one, such as a local file. The
    // fallback is the fixed default on 5880, not the 6001 set above.
    EXPECT_EQ(net::browser_base_url("null"), "http://127.0.0.1:5880");
    EXPECT_EQ(net::browser_base_url(""), "http://127.0.0.1:5880");
    EXPECT_EQ(net::browser_base_url("https://h:8443"), "https://h:8443");
    EXPECT_EQ(net::browser_ws_url("https:", "h:8443"), "wss://h:8443/vnp");
    EXPECT_EQ(net::browser_ws_url("http:", "h:5881"), "ws://h:5881/vnp");
    // Without a host the whole default is used, so the page's "https:" does not turn it into wss.
    EXPECT_EQ(net::browser_ws_url("https:", ""), "ws://127.0.0.1:5880/vnp");
}

TEST(SettingsUrl, ScopeIsPercentEncoded) {
    EXPECT_EQ(net::settings_path(std::nullopt), "/api/settings");
    EXPECT_EQ(net::settings_path("mevo.0"), "/api/settings?scope=mevo.0");
    // Left as they are, "&" would begin another parameter, "#" would end the query and "+" could
    // be read as a blank. The dot needs no encoding and stays.
    EXPECT_EQ(net::settings_path("gspro.a&b #+%"), "/api/settings?scope=gspro.a%26b%20%23%2B%25");
    // Encoding goes byte by byte, so one character of two UTF-8 bytes gives two escapes.
    EXPECT_EQ(net::percent_encode("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace wrenfold::ui
