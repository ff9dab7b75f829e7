// The GSPro link against a fake simulator on 127.0.0.1 and the real bus.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/src/actors/gspro/link.hpp"
#include "app/src/actors/gspro/mapper.hpp"
#include "app/src/actors/gspro/actor.hpp"
#include "app/src/actors/gspro/answers.hpp"
#include "app/src/resolution.hpp"
#include "app/src/actors/openconnect/actor.hpp"
#include "app/src/runtime/actors/registry.hpp"
#include "app/src/runtime/actors/thread_actor.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/in_doubt.hpp"
#include "app/tests/support/pattern.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;
using actors::gspro::GsProActor;
using actors::gspro::GsProRouting;
using actors::gspro::GsProTimings;
using config::ShotDetectionMode;
using log::Level;
using message::WrenfoldMessage;
using orvane::message::Handedness;
using orvane::message::Severity;

constexpr std::string_view kLinkTarget = "wrenfold::actors::gspro";
constexpr std::string_view kProto = "wrenfold::actors::gspro::proto";
const std::string kLinkId = "gspro.0";

// No heartbeat unless readiness changes, and quick retries.
GsProTimings quiet() {
    GsProTimings t;
    t.first_heartbeat = 60s;
    t.heartbeat_period = 60s;
    t.backoff_step = 100ms;
    t.backoff_max = 300ms;
    t.write_timeout = 2s;
    return t;
}

std::string link_heartbeat(bool ready) { return api::to_json(api::GsProMessage::heartbeat_with_readiness(ready, ready)); }

// How a GSPro that answers heartbeats answers one (as this program's own server does). One that
// does not leaves the link unsure, for a while, what its next answer answers.
constexpr std::string_view kHeartbeatAnswer = R"({"Code":200,"Message":"Heartbeat received"})";

event::ShotData sample_shot(std::uint32_t number, double azimuth = 2.5) {
    orvane::types::BallFlight ball;
    ball.launch_speed = orvane::units::Velocity::Mps(67.2);
    ball.launch_azimuth = azimuth;
    ball.launch_elevation = 12.4;
    ball.carry_distance = orvane::units::Distance::Meters(180.5);
    ball.backspin_rpm = 2800;
    ball.sidespin_rpm = -350;
    orvane::types::ClubData club;
    club.club_speed = orvane::units::Velocity::Mph(101.2);
    club.path = 1.5;
    club.face_angle = -0.5;
    return event::ShotData{"mock_monitor.0", number, ball, club, std::nullopt};
}

class LinkTest : public ::testing::Test {
protected:
    void start(GsProTimings timings = quiet(), GsProRouting routing = {}) { start_at(sim.address(), timings, routing); }

    void start_at(const net::SocketAddr& address, GsProTimings timings, GsProRouting routing = {}) {
        actor.emplace(std::move(routing), address, timings);
        actor->start(nullptr, *bus.actor_sender, std::move(*bus.actor_receiver));
        started = true;
    }

    // The shot's events as a monitor publishes them.
    void publish_shot(const std::string& monitor, const event::ShotData& shot, const std::string& shot_id) {
        const message::ShotKey key{shot_id, shot.shot_number};
        bus.send_as(monitor, message::ShotTrigger{key});
        if (shot.ball) bus.send_as(monitor, message::BallFlight{key, *shot.ball});
        if (shot.club) bus.send_as(monitor, message::ClubPath{key, *shot.club});
        if (shot.impact) bus.send_as(monitor, message::FaceImpact{key, *shot.impact});
        bus.send_as(monitor, message::ShotFinished{key});
    }

    void ready(const std::string& monitor, std::string value) {
        message::DeviceTelemetry t;
        t.telemetry = message::Telemetry{{"ready", std::move(value)}};
        bus.send_as(monitor, std::move(t));
    }

    // The next event of kind E from the link.
    template <class E>
    std::optional<E> next(std::chrono::nanoseconds timeout = kPatience) {
        return bus.probe->next_event<E>(kLinkId, timeout);
    }

    std::optional<message::Alert> next_alert(std::string_view text) {
        auto m = bus.probe->next([&](const WrenfoldMessage& m) {
            const auto* a = std::get_if<message::Alert>(&m.event);
            return m.actor == kLinkId && a && a->message == text;
        });
        if (!m) return std::nullopt;
        return std::get<message::Alert>(m->event);
    }

    void TearDown() override {
        if (!started) return;
        bus.flag->set();
        EXPECT_TRUE(logs.wait_for(Level::Info, kLinkTarget, "gspro bridge: shutting down", 20s));
    }

    LogCapture logs;
    FakeSimulator sim;
    BusHarness bus{kLinkId};
    bool started = false;
    std::optional<GsProActor> actor;  // joined first, once TearDown has stopped it
};

TEST_F(LinkTest, FirstHeartbeatAboutOneSecondAfterConnectingThenEveryPeriod) {
    GsProTimings t = quiet();
    t.first_heartbeat = 1s;
    t.heartbeat_period = 1500ms;
    start(t);
    auto status = next<message::ActorStatus>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, event::ActorStatus::Starting);
    // Clears what an earlier link under this id may have said of its routing.
    EXPECT_EQ(status->telemetry, (message::Telemetry{{"routing", ""}}));
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    const auto accepted = sim.accepted_at();
    status = next<message::ActorStatus>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, event::ActorStatus::Connected);
    EXPECT_TRUE(logs.wait_for(Level::Info, kLinkTarget, "gspro bridge: connected to " + sim.address().to_string()));

    const auto first = peer->next();
    ASSERT_TRUE(first);
    peer->send(kHeartbeatAnswer);
    EXPECT_EQ(first->text, link_heartbeat(false));
    EXPECT_EQ(first->text.size(), 515u);
    // Upper bounds leave room for a loaded machine; the lower ones are what the timers promise
    // (less the time the fake simulator may take to read).
    EXPECT_GE(first->at - accepted, 900ms);
    EXPECT_LT(first->at - accepted, 2600ms);

    const auto second = peer->next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, link_heartbeat(false));
    EXPECT_GE(second->at - first->at, 1300ms);
    EXPECT_LT(second->at - first->at, 2900ms);
    // Objects back to back: nothing before, between or after them.
    EXPECT_EQ(peer->raw(), link_heartbeat(false) + link_heartbeat(false));
    EXPECT_EQ(peer->pending(), "");
    EXPECT_TRUE(logs.wait_for(Level::Debug, kLinkTarget, "gspro -> heartbeat (ready=false)"));
    EXPECT_TRUE(logs.wait_for(Level::Info, "audit",
                         kLinkId + " sent heartbeat " + link_heartbeat(false) + " | " +
                             api::debug(api::GsProMessage::heartbeat_with_readiness(false, false))));
}

TEST_F(LinkTest, HeartbeatFollowsReadinessReports) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(next<message::ActorStatus>());  // starting
    ASSERT_TRUE(next<message::ActorStatus>());  // connected

    ready("mevo.0", "true");
    auto hb = peer->next(2s);
    ASSERT_TRUE(hb);
    peer->send(kHeartbeatAnswer);
    EXPECT_EQ(hb->text, link_heartbeat(true));
    EXPECT_EQ(hb->text.size(), 513u);

    ready("mevo.0", "True");  // only exactly "true" counts
    hb = peer->next(2s);
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->text, link_heartbeat(false));

    ready("mevo.0", "true");
    ASSERT_TRUE(peer->next(2s));
    bus.send_as("mevo.0", message::ActorStatus{event::ActorStatus::Disconnected, {}});
    hb = peer->next(2s);
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->text, link_heartbeat(false));

    // A monitor that never reported readiness changes nothing by disconnecting, and a
    // report without "ready" is no report.
    bus.send_as("r10.0", message::ActorStatus{event::ActorStatus::Reconnecting, {}});
    message::DeviceTelemetry other;
    other.telemetry = message::Telemetry{{"battery", "80"}};
    bus.send_as("r10.0", other);
    EXPECT_TRUE(peer->quiet_for(300ms));
}

TEST_F(LinkTest, ReadinessOfTheRoutedMonitor) {
    using actors::gspro::readiness;
    const GsProRouting routing{std::string("mevo.0"), std::nullopt, std::string("square.0")};
    struct Case {
        actors::gspro::ReadinessTable table;
        ShotDetectionMode mode;
        bool ready;
    };
    const Case cases[] = {
        {{}, ShotDetectionMode::Full, false},
        {{{"r10.0", true}}, ShotDetectionMode::Full, false},
        {{{"mevo.0", true}}, ShotDetectionMode::Full, true},
        {{{"mevo.0", true}}, ShotDetectionMode::Putting, false},
        {{}, ShotDetectionMode::Chipping, false},
        {{{"r10.0", false}, {"x", true}}, ShotDetectionMode::Chipping, true},
        {{{"r10.0", false}}, ShotDetectionMode::Chipping, false},
    };
    for (const auto& c : cases) EXPECT_EQ(readiness(routing, c.mode, c.table), c.ready);

    // A mode change to a mode whose monitor has another readiness is sent at once.
    start(quiet(), routing);
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    ready("r10.0", "true");
    EXPECT_TRUE(peer->quiet_for(300ms));
    bus.send_as("system", message::SetDetectionMode{ShotDetectionMode::Chipping, std::nullopt});
    auto hb = peer->next(2s);
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->text, link_heartbeat(true));
}

TEST_F(LinkTest, ShotsGoOutMappedAndMirroredForLeftHandedPlayers) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    const auto shot = sample_shot(1);
    publish_shot("mock_monitor.0", shot, "5f1c7c1e-3f7a-4b8e-9a49-0d6c2f4b7e21");
    auto sent = peer->next(2s);
    ASSERT_TRUE(sent);
    const auto expected = actors::gspro::map_shot(shot, Handedness::RightHanded);
    EXPECT_EQ(sent->text, api::to_json(expected));
    const auto parsed = json::from_text<api::GsProMessage>(sent->text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->device_id, "Wrenfold");
    EXPECT_EQ(parsed->units, "Yards");
    EXPECT_EQ(parsed->shot_number, 1u);
    EXPECT_EQ(parsed->ball_data.speed, 67.2 * 2.23694);
    EXPECT_EQ(parsed->ball_data.hla, 2.5);
    EXPECT_TRUE(logs.wait_for(Level::Info, kProto, "gspro -> shot #1: 150.3mph 12.4vla 2.5hla 197yd carry 2822spin"));
    EXPECT_TRUE(logs.wait_for(Level::Info, kProto, "gspro ->   club: 101.2mph aoa=0.0 face=-0.5 path=1.5 loft=0.0"));
    EXPECT_TRUE(logs.wait_for(Level::Info, "audit", kLinkId + " sent shot " + sent->text + " | " + api::debug(expected)));

    peer->send(R"({"Code":201,"Message":"Player info","Player":{"Handed":"LH","Club":"DR"}})");
    auto mode = next<message::SetDetectionMode>();
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->handed, Handedness::LeftHanded);
    EXPECT_FALSE(mode->mode);
    auto club = next<message::ClubInfo>();
    ASSERT_TRUE(club);
    EXPECT_EQ(club->club_info.club, game_state::Club::Driver);

    const auto second = sample_shot(2);
    publish_shot("mock_monitor.0", second, "2");
    sent = peer->next(2s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->text, api::to_json(actors::gspro::map_shot(second, Handedness::LeftHanded)));
    EXPECT_EQ(json::from_text<api::GsProMessage>(sent->text)->ball_data.hla, -2.5);
}

// More than the bus keeps arrives at once, with a part of an open shot in it: the link cannot
// tell what it lost, so that shot is dropped with a warning instead of going out without its
// ball; the next shot goes out whole.
TEST_F(LinkTest, AShotOpenAcrossALagIsDroppedNotSentIncomplete) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    const auto shot = sample_shot(1);
    const message::ShotKey key{"open-across-the-gap", 1};
    bus.send_as("mevo.0", message::ShotTrigger{key});
    ready("mevo.0", "true");  // wakes the link, which reads the trigger on its way
    auto heartbeat = peer->next(2s);
    ASSERT_TRUE(heartbeat);
    ASSERT_EQ(heartbeat->text, link_heartbeat(true));

    std::vector<WrenfoldMessage> burst;
    burst.emplace_back(message::BallFlight{key, *shot.ball});
    for (std::size_t i = 0; i < bus::kBusCapacity + 100; ++i) burst.emplace_back(message::PlayerInfo{});
    bus::BusSender("mevo.0", bus.channel.first, bus::make_shutdown_flag()).send_all(std::move(burst));
    bus.send_as("mevo.0", message::ClubPath{key, *shot.club});
    bus.send_as("mevo.0", message::ShotFinished{key});
    EXPECT_TRUE(logs.wait_for(Level::Warn, kLinkTarget,
                              "gspro bridge: 1 shot lost parts while this receiver lagged and was not sent: mevo.0 #1"));

    publish_shot("mevo.0", sample_shot(2), "whole");
    auto sent = peer->next(2s);
    ASSERT_TRUE(sent);
    const auto parsed = json::from_text<api::GsProMessage>(sent->text);
    ASSERT_TRUE(parsed) << sent->text;
    EXPECT_EQ(parsed->shot_number, 2u);
    EXPECT_EQ(parsed->ball_data.speed, 67.2 * 2.23694);
}

TEST_F(LinkTest, OnlyTheRoutedMonitorsShotsGoOut) {
    start(quiet(), GsProRouting{std::string("mevo.0"), std::nullopt, std::nullopt});
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    publish_shot("mock_monitor.0", sample_shot(1), "a");
    EXPECT_TRUE(logs.wait_for(Level::Debug, kLinkTarget,
                              R"(gspro bridge: skipping shot #1 from 'mock_monitor.0' (routed to Some("mevo.0") for mode Full))"));
    // A shot without parts sends nothing; a part before its trigger is ignored.
    bus.send_as("mevo.0", message::ShotTrigger{{"empty", 2}});
    bus.send_as("mevo.0", message::ShotFinished{{"empty", 2}});
    bus.send_as("mevo.0", message::BallFlight{{"early", 3}, *sample_shot(3).ball});
    bus.send_as("mevo.0", message::ShotTrigger{{"early", 3}});
    bus.send_as("mevo.0", message::ShotFinished{{"early", 3}});
    EXPECT_TRUE(peer->quiet_for(300ms));

    auto shot = sample_shot(4);
    shot.actor = "mevo.0";
    publish_shot("mevo.0", shot, "b");
    auto sent = peer->next(2s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(json::from_text<api::GsProMessage>(sent->text)->shot_number, 4u);
}

TEST_F(LinkTest, SimulatorAnswers) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);

    peer->send(R"({"Code":201,"Message":"ok","Player":{"Handed":"lh","Club":"w3"}})");
    EXPECT_EQ(next<message::SetDetectionMode>()->handed, Handedness::LeftHanded);
    EXPECT_EQ(next<message::ClubInfo>()->club_info.club, game_state::Club::Wood3);
    EXPECT_TRUE(logs.wait_for(Level::Info, kProto, "gspro <- 201: ok"));
    EXPECT_TRUE(logs.wait_for(Level::Info, "audit",
                         kLinkId + R"( received response {"Code":201,"Message":"ok","Player":{"Handed":"lh","Club":"w3"}} | )" +
                             R"(GsProResponse { code: 201, message: "ok", player: Some(PlayerInfo { handed: Some("lh"), club: Some("w3") }) })"));

    peer->send(R"({"Code":200,"Message":"club","Player":{"Club":"XX"}})");
    EXPECT_TRUE(next_alert("GSPro: unknown club code 'XX'"));
    EXPECT_TRUE(logs.wait_for(Level::Warn, kProto, "gspro: unknown club code 'XX', ignoring"));

    // A failure code still carries the player.
    peer->send(R"({"Code":400,"Message":"bad","Player":{"Handed":"RH","Club":"7i"}})");
    const auto failure = next_alert("GSPro returned 400: bad");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->severity, Severity::Warn);
    EXPECT_TRUE(logs.wait_for(Level::Warn, kProto, "gspro <- GSPro returned 400: bad"));
    EXPECT_EQ(next<message::SetDetectionMode>()->handed, Handedness::RightHanded);
    EXPECT_EQ(next<message::ClubInfo>()->club_info.club, game_state::Club::Iron7);

    // Half a response, then its rest: handled once, no warning. Two in one write: both.
    peer->send(R"({"Code":200,"Mess)");
    std::this_thread::sleep_for(100ms);
    peer->send(R"(age":"split","Player":{"Handed":"RIGHT"}} {"Code":202,"Message":"second"})");
    EXPECT_TRUE(logs.wait_for(Level::Info, kProto, "gspro <- 202: second"));
    EXPECT_EQ(logs.count("gspro <- 200: split"), 1u);
    EXPECT_EQ(logs.count_starting("gspro <- parse error"), 0u);

    // Garbage before any response: one warning and one alert; the rest of the read is dropped.
    peer->send(R"(}{"Code":203,"Message":"lost"})");
    const auto parse = bus.probe->next([](const WrenfoldMessage& m) {
        const auto* a = std::get_if<message::Alert>(&m.event);
        return a && a->message.rfind("Could not parse GSPro response: ", 0) == 0;
    });
    ASSERT_TRUE(parse);
    EXPECT_EQ(logs.count_starting("gspro <- parse error: "), 1u);

    // A response that never ends is given up once it passes 64 KiB.
    peer->send(R"({"Code":200,"Message":")" + std::string(70 * 1024, 'x'));
    EXPECT_TRUE(eventually([&] { return logs.count_starting("gspro <- parse error: EOF while parsing") == 1; }));
    // The junk's last bytes may share a read with the next answer and take it with them: one
    // of the answers that follow gets through.
    EXPECT_TRUE(eventually([&] {
        peer->send(R"({"Code":204,"Message":"after"})");
        return logs.wait_for(Level::Info, kProto, "gspro <- 204: after", 300ms);
    }));
    EXPECT_EQ(logs.count("gspro <- 203: lost"), 0u);
    // No set_detection_mode came of "RIGHT".
    EXPECT_FALSE(next<message::SetDetectionMode>(200ms));
}

// A GSPro that answers nothing, or only shots, gets its heartbeats as one that answers every
// message does: the first about 1 s after connecting, and one at once for each change of the
// routed monitor's readiness, shots or no shots.
TEST_F(LinkTest, HeartbeatsGoOnTimeWhateverGSProAnswers) {
    GsProTimings t = quiet();
    t.first_heartbeat = GsProTimings{}.first_heartbeat;
    t.heartbeat_period = GsProTimings{}.heartbeat_period;
    start(t);
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    const auto first = peer->next(3s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, link_heartbeat(false));
    std::this_thread::sleep_for(800ms);
    for (int i = 0; i < 3; ++i) {
        const bool now_ready = i % 2 == 0;
        ready("mevo.0", now_ready ? "true" : "false");
        const auto changed = Clock::now();
        auto hb = peer->next(2s);
        ASSERT_TRUE(hb);
        EXPECT_EQ(hb->text, link_heartbeat(now_ready));
        EXPECT_LT(hb->at - changed, 500ms) << "change " << i;
        // A shot in between, answered (as GSPro answers shots) after a while.
        publish_shot("mevo.0", sample_shot(static_cast<std::uint32_t>(i + 1)), fmt::format("shot{}", i));
        ASSERT_TRUE(peer->next(2s));
        std::this_thread::sleep_for(300ms);
        peer->send(R"({"Code":200,"Message":"Shot received successfully"})");
    }
}

// After an outage GSPro answers every shot that waited at once: the answers are read and counted
// as they come, so a club it sends after them is acted on at once and its close is noticed
// at once, and no shot it answered is named.
TEST_F(LinkTest, AnswersAreReadAsFastAsTheyComeAndOnlyWhatGSProAsksWaitsItsTurn) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    constexpr int kShots = 300;
    for (int i = 1; i <= kShots; ++i) {
        const message::ShotKey key{fmt::format("s{}", i), static_cast<std::uint32_t>(i)};
        bus.send_as("mevo.0", message::ShotTrigger{key});
        bus.send_as("mevo.0", message::BallFlight{key, *sample_shot(1).ball});
        bus.send_as("mevo.0", message::ShotFinished{key});
        if (i % 50 == 0) {  // within the bus's room
            for (int j = 0; j < 50; ++j) ASSERT_TRUE(peer->next(5s)) << i;
        }
    }
    std::string answers;
    for (int i = 0; i < kShots; ++i) answers += R"({"Code":200,"Message":"Shot received successfully"})";
    answers += R"({"Code":201,"Message":"GSPro Player Information","Player":{"Handed":"RH","Club":"PT"}})";
    const auto sent = Clock::now();
    peer->send(answers);
    const auto club = next<message::ClubInfo>(5s);
    ASSERT_TRUE(club);
    EXPECT_EQ(club->club_info.club, game_state::Club::Putter);
    EXPECT_LT(Clock::now() - sent, 1s);

    peer->close();
    const auto closed = Clock::now();
    ASSERT_TRUE(next_alert("GSPro closed the connection"));
    EXPECT_LT(Clock::now() - closed, 1500ms);
    const auto warnings = logs.lines(Level::Warn, kLinkTarget);
    EXPECT_EQ(warnings.find("may not have reached GSPro"), std::string::npos) << warnings;
}

// A shot open when GSPro's connection drops stays with the link: the parts that arrive during
// the outage join it, and it goes out whole on the next connection.
TEST_F(LinkTest, AShotOpenWhenGSProDropsGoesOutWholeOnTheNextConnection) {
    start();
    auto first = sim.accept();
    ASSERT_TRUE(first);
    const auto shot = sample_shot(8);
    const message::ShotKey key{"eight", 8};
    bus.send_as("mock_monitor.0", message::ShotTrigger{key});
    // The heartbeat this causes shows that the link has read the trigger.
    ready("mock_monitor.0", "true");
    ASSERT_TRUE(first->next(5s));
    first->close();
    ASSERT_TRUE(next_alert("GSPro closed the connection"));

    bus.send_as("mock_monitor.0", message::BallFlight{key, *shot.ball});
    bus.send_as("mock_monitor.0", message::ClubPath{key, *shot.club});
    bus.send_as("mock_monitor.0", message::ShotFinished{key});
    auto second = sim.accept();
    ASSERT_TRUE(second);
    std::optional<Received> sent;
    while ((sent = second->next(5s)) && sent->text.find(R"("IsHeartBeat":true)") != std::string::npos) {
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->text, api::to_json(actors::gspro::map_shot(shot, Handedness::RightHanded)));
    EXPECT_TRUE(second->quiet_for(300ms));
}

TEST_F(LinkTest, ReconnectsAfterLossWithGrowingWaitAndSendsWhatFinishedMeanwhile) {
    GsProTimings t = quiet();
    t.backoff_step = 1s;
    t.backoff_max = 15s;
    BusProbe statuses(bus.channel.first);
    start(t);
    auto first = sim.accept();
    ASSERT_TRUE(first);
    first->close();
    const auto lost = Clock::now();

    ASSERT_TRUE(next_alert("GSPro closed the connection"));
    EXPECT_TRUE(logs.wait_for(Level::Warn, kLinkTarget, "gspro <- connection closed"));
    const auto failed = next_alert("GSPro connection failed: I/O error: connection closed by GSPro");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->severity, Severity::Error);
    EXPECT_TRUE(logs.wait_for(Level::Info, kLinkTarget,
                              "gspro bridge: I/O error: connection closed by GSPro, retrying in 1s"));

    auto second = sim.accept();
    ASSERT_TRUE(second);
    EXPECT_GE(Clock::now() - lost, 950ms);
    EXPECT_LT(Clock::now() - lost, 1900ms);

    // Shots finished while the link waits are sent, in order, right after it reconnects.
    second->close();
    const auto lost_again = Clock::now();
    EXPECT_TRUE(logs.wait_for(Level::Info, kLinkTarget,
                              "gspro bridge: I/O error: connection closed by GSPro, retrying in 2s"));
    publish_shot("mock_monitor.0", sample_shot(5), "five");
    publish_shot("mock_monitor.0", sample_shot(6), "six");
    auto third = sim.accept();
    ASSERT_TRUE(third);
    EXPECT_GE(Clock::now() - lost_again, 1950ms);
    EXPECT_LT(Clock::now() - lost_again, 2900ms);
    auto a = third->next(2s);
    auto b = third->next(2s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(json::from_text<api::GsProMessage>(a->text)->shot_number, 5u);
    EXPECT_EQ(json::from_text<api::GsProMessage>(b->text)->shot_number, 6u);

    // Once connected, every later status is reconnecting, before and after each wait.
    using S = event::ActorStatus;
    std::vector<S> seen;
    while (auto m = statuses.next([](const WrenfoldMessage& m) {
        return m.actor == kLinkId && std::holds_alternative<message::ActorStatus>(m.event);
    }, 200ms))
        seen.push_back(std::get<message::ActorStatus>(m->event).status);
    const std::vector<S> expected{S::Starting,     S::Connected,    S::Reconnecting, S::Reconnecting,
                                  S::Connected,    S::Reconnecting, S::Reconnecting, S::Connected};
    EXPECT_EQ(seen, expected);
}

// While GSPro is away the link keeps reading the bus: however much goes past, the shots that
// finish wait in order and go out once each when GSPro is back; past the wait's bound the
// oldest give way, each named. What the bus tells meanwhile (readiness) stays current.
TEST_F(LinkTest, ShotsFinishedWhileGSProIsAwayWaitAndGoOutWhenItIsBack) {
    GsProTimings t = quiet();
    t.backoff_step = 5s;
    t.backoff_max = 5s;
    start(t);
    auto first = sim.accept();
    ASSERT_TRUE(first);
    first->close();
    ASSERT_TRUE(logs.wait_for(Level::Info, kLinkTarget,
                              "gspro bridge: I/O error: connection closed by GSPro, retrying in 5s"));

    // Four times the bus's capacity in shot events, and six shots more than the link keeps.
    const std::size_t kept = t.max_waiting_shots;
    const std::size_t shots = kept + 6;
    ASSERT_GT(shots * 4, 4 * bus::kBusCapacity);
    bus.probe.reset();  // the test's own reader would fall behind
    ready("mevo.0", "true");
    for (std::size_t n = 1; n <= shots; ++n) {
        publish_shot("mevo.0", sample_shot(static_cast<std::uint32_t>(n)), "shot-" + std::to_string(n));
        // In bursts of 40 events, so the test publishes no faster than a busy link reads (the
        // sanitizer build beside five other tests on each core).
        if (n % 10 == 0) std::this_thread::sleep_for(20ms);
    }
    // The six oldest gave way, each named with its monitor.
    const NamedShots oldest{{"mevo.0", {1, 2, 3, 4, 5, 6}}};
    EXPECT_TRUE(eventually([&] { return named_in_doubt(logs.lines(Level::Warn, kLinkTarget)) == oldest; }))
        << logs.lines(Level::Warn, kLinkTarget);

    auto back = sim.accept();
    ASSERT_TRUE(back);
    EXPECT_TRUE(eventually([&] {
        return logs.count_starting("gspro bridge: sending 1024 shots that waited for GSPro, the oldest for ") == 1;
    }));
    std::uint32_t expected = 7;
    bool heard_ready = false;
    while (expected <= shots) {
        auto sent = back->next(5s);
        ASSERT_TRUE(sent) << "shot #" << expected << " never came";
        const auto m = json::from_text<api::GsProMessage>(sent->text);
        ASSERT_TRUE(m) << sent->text;
        if (m->shot_data_options.is_heart_beat) {
            heard_ready = heard_ready || m->shot_data_options.launch_monitor_is_ready;
            continue;
        }
        ASSERT_EQ(m->shot_number, expected);
        ++expected;
    }
    EXPECT_TRUE(heard_ready || [&] {
        auto heartbeat = next_sent(*back, [](const api::GsProMessage& m) { return says_ready(m); }, 5000ms);
        return heartbeat.has_value();
    }());
    EXPECT_TRUE(back->quiet_for(300ms)) << "a shot went out twice";
    EXPECT_EQ(logs.count_starting("bus: lagged"), 0u);
    EXPECT_EQ(logs.count_starting("gspro bridge: sending "), 1u);
}

// A monitor whose session ends names the shot it had open itself: the link lets that shot go
// without a word, and its next connection's shots are not held up by it.
TEST_F(LinkTest, AShotOpenWhenItsMonitorsSessionEndsIsLetGo) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    const message::ShotKey cut{"cut-off", 1};
    bus.send_as("mevo.0", message::ShotTrigger{cut});
    bus.send_as("mevo.0", message::ActorStatus{event::ActorStatus::Reconnecting, {}});
    // A status that keeps the session lets a shot finish.
    const message::ShotKey kept{"kept", 2};
    bus.send_as("mevo.0", message::ShotTrigger{kept});
    bus.send_as("mevo.0", message::ActorStatus{event::ActorStatus::Connected, {}});
    bus.send_as("mevo.0", message::BallFlight{kept, *sample_shot(2).ball});
    bus.send_as("mevo.0", message::ShotFinished{kept});
    auto sent = next_sent(*peer, [](const api::GsProMessage& m) { return is_shot(m); }, 5000ms);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->message.shot_number, 2u);
    // The parts of the cut-off shot that still come are no shot.
    bus.send_as("mevo.0", message::BallFlight{cut, *sample_shot(1).ball});
    bus.send_as("mevo.0", message::ShotFinished{cut});
    EXPECT_TRUE(peer->quiet_for(300ms));

    bus.flag->set();
    ASSERT_TRUE(logs.wait_for(Level::Info, kLinkTarget, "gspro bridge: shutting down"));
    EXPECT_EQ(logs.count_starting("gspro bridge: shot #1 may not"), 0u);
    started = false;
}

TEST_F(LinkTest, UnreachableSimulatorStaysStartingWithGrowingWaits) {
    net::SocketAddr closed;
    {
        FakeSimulator gone;
        closed = gone.address();
    }
    const auto started = Clock::now();
    start_at(closed, quiet());
    std::vector<Clock::time_point> failures;
    while (failures.size() < 5) {
        auto m = bus.probe->next_from(kLinkId);
        ASSERT_TRUE(m);
        if (const auto* s = std::get_if<message::ActorStatus>(&m->event)) {
            EXPECT_EQ(s->status, event::ActorStatus::Starting);
        }
        if (const auto* a = std::get_if<message::Alert>(&m->event)) {
            EXPECT_EQ(a->message.rfind("GSPro connection failed: I/O error: ", 0), 0u) << a->message;
            failures.push_back(Clock::now());
        }
    }
    const std::chrono::milliseconds waits[] = {100ms, 200ms, 300ms, 300ms};
    // An alert is seen when it is sent or later: a late look at one shortens the gap after
    // it, so the lower bounds count from the start.
    std::chrono::milliseconds waited{0};
    for (std::size_t i = 0; i < 4; ++i) {
        waited += waits[i];
        EXPECT_GE(failures[i + 1] - started, waited - 20ms) << i;
        EXPECT_LT(failures[i + 1] - failures[i], waits[i] + 250ms) << i;
    }
}

TEST_F(LinkTest, StopEndsAConnectedLinkAtOnce) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(next<message::ActorStatus>());
    ASSERT_TRUE(next<message::ActorStatus>());
    const auto stopped = Clock::now();
    bus.flag->set();
    EXPECT_TRUE(logs.wait_for(Level::Info, kLinkTarget, "gspro bridge: shutting down", 2s));
    EXPECT_LT(Clock::now() - stopped, 500ms);
    EXPECT_TRUE(peer->closed_within(2s));
    EXPECT_FALSE(next<message::ActorStatus>(200ms));
}

TEST_F(LinkTest, ShotsWrittenSinceTheLastAnswerAreNamedWhenTheConnectionDies) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    // Answered: not lost.
    publish_shot("mock_monitor.0", sample_shot(1), "one");
    ASSERT_TRUE(peer->next(2s));
    peer->send(R"({"Code":200,"Message":"Shot received"})");
    ASSERT_TRUE(logs.wait_for(Level::Info, kProto, "gspro <- 200: Shot received"));
    // Written, never answered (a player message answers no shot), then the connection ends:
    // the golfer is told, nothing is resent.
    publish_shot("mock_monitor.0", sample_shot(2), "two");
    publish_shot("mock_monitor.0", sample_shot(3), "three");
    ASSERT_TRUE(peer->next(2s));
    ASSERT_TRUE(peer->next(2s));
    peer->send(R"({"Code":201,"Message":"GSPro Player Information","Player":{"Handed":"RH","Club":"7I"}})");
    ASSERT_TRUE(logs.wait_for(Level::Info, kProto, "gspro <- 201: GSPro Player Information"));
    peer->close();
    const auto lost = next_alert("2 shots may not have reached GSPro: mock_monitor.0 #2-#3");
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->severity, Severity::Warn);
    EXPECT_TRUE(logs.wait_for(Level::Warn, kLinkTarget, "gspro bridge: 2 shots may not have reached GSPro: mock_monitor.0 #2-#3"));
    auto again = sim.accept();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->quiet_for(300ms));  // nothing is sent again
}

// What happened first, then each monitor's shots: a cut list keeps its meaning, and the same
// number of two monitors is two shots.
TEST(InDoubtText, NamesWhatHappenedThenEachMonitorsShotsWithRanges) {
    using actors::gspro::ShotRef;
    const struct {
        std::vector<ShotRef> shots;
        std::string text;
    } cases[] = {
        {{{"mevo.0", 7}}, "1 shot may not have reached GSPro: mevo.0 #7"},
        {{{"mevo.0", 1}, {"mevo.0", 2}, {"mevo.0", 3}, {"mevo.0", 5}},
         "4 shots may not have reached GSPro: mevo.0 #1-#3, #5"},
        {{{"openconnect_server.0", 10001}, {"mevo.0", 1}, {"openconnect_server.0", 10002}, {"mevo.0", 1}},
         "4 shots may not have reached GSPro: openconnect_server.0 #10001-#10002; mevo.0 #1, #1"},
        // A new session numbers from 1 again: its shots follow the earlier ones.
        {{{"square.0", 4}, {"square.0", 5}, {"square.0", 1}}, "3 shots may not have reached GSPro: square.0 #4-#5, #1"},
        {{{"mevo.0", 4294967295u}, {"mevo.0", 0}}, "2 shots may not have reached GSPro: mevo.0 #4294967295, #0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(actors::gspro::unanswered_text(c.shots), c.text);
        // The tests read it back as it was meant.
        NamedShots expected;
        for (const auto& shot : c.shots) expected[shot.monitor].insert(shot.number);
        EXPECT_EQ(named_in_doubt(c.text), expected) << c.text;
    }
}

// Stopped while shots it wrote wait for their answers: each answer that comes within the grace
// answers one shot, in order; those still unanswered after it are named.
class LinkStop : public LinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(LinkStop, GivesAnswersInFlightTheirGraceThenNamesTheShotsStillUnanswered) {
    const int answers = GetParam();
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    publish_shot("mevo.0", sample_shot(1), "one");
    publish_shot("mevo.0", sample_shot(2), "two");
    ASSERT_TRUE(peer->next(2s));
    ASSERT_TRUE(peer->next(2s));
    const auto stopped = Clock::now();
    bus.flag->set();
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < answers; ++i) peer->send(R"({"Code":200,"Message":"Shot received successfully"})");
    ASSERT_TRUE(logs.wait_for(Level::Info, kLinkTarget, "gspro bridge: shutting down", 5s));
    const auto took = Clock::now() - stopped;
    const std::string named[] = {"2 shots may not have reached GSPro: mevo.0 #1-#2",
                                 "1 shot may not have reached GSPro: mevo.0 #2"};
    const auto warnings = logs.lines(Level::Warn, kLinkTarget);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(logs.has(Level::Warn, kLinkTarget, "gspro bridge: " + named[i]), i == answers) << warnings;
    const auto grace = GsProTimings{}.answer_grace;
    if (answers == 2) EXPECT_LT(took, grace);
    else EXPECT_GE(took, grace);
    EXPECT_LT(took, grace + 1s);
}

constexpr const char* kStopCases[] = {"NeverAnswered", "OneAnsweredInTheGrace", "BothAnsweredInTheGrace"};
INSTANTIATE_TEST_SUITE_P(Answers, LinkStop, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return kStopCases[info.param]; });

// A monitor that reads its device to the end once it is stopped, as a device session does: some
// time after its stop it publishes a whole shot, and a shot whose results it never got, which it
// names itself and its status then lets go.
class LastReads final : public actors::ThreadActor {
protected:
    std::string thread_name(const std::string& id) const override { return "device:" + id; }
    actors::ThreadBody body(std::shared_ptr<state::SystemState>, bus::BusSender sender,
                            bus::BusReceiver receiver) override {
        return [sender = std::move(sender), receiver = std::move(receiver)]() mutable {
            while (actors::drain_bus(receiver, [](const WrenfoldMessage&) {}))
                actors::wait_for_work(receiver, {}, std::nullopt);
            std::this_thread::sleep_for(300ms);
            const message::ShotKey whole{"read-last", 7};
            const auto shot = sample_shot(7);
            sender.send_all({WrenfoldMessage(message::ShotTrigger{whole}), WrenfoldMessage(message::BallFlight{whole, *shot.ball}),
                             WrenfoldMessage(message::ShotFinished{whole})});
            sender.send(WrenfoldMessage(message::ShotTrigger{{"cut-off", 8}}));
            sender.send(WrenfoldMessage(message::ActorStatus{event::ActorStatus::Disconnected, {}}));
        };
    }
};

// Everything stops (Ctrl-C): the monitors end first, and a shot one reads as it ends reaches
// GSPro within the link's wait for answers, or is named once, in one line, when GSPro does not
// answer it by then. A shot its monitor cut off is that monitor's to name.
TEST(StopAll, AShotAMonitorReadsAsItEndsReachesGSProOrIsNamed) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "GSPro answers" : "GSPro is silent");
        LogCapture logs;
        FakeSimulator sim;
        BusHarness bus{"test"};
        actors::Registry registry;
        ASSERT_TRUE(actors::start_actor(kLinkId, std::make_unique<GsProActor>(GsProRouting{}, sim.address(), quiet()),
                                        nullptr, registry, bus.channel.first));
        auto peer = sim.accept();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(actors::start_actor("mevo.0", std::make_unique<LastReads>(), nullptr, registry, bus.channel.first));
        const auto stopped = Clock::now();
        std::thread stopping([&] { registry.stop_all(); });
        const auto sent = next_sent(*peer, [](const api::GsProMessage& m) { return is_shot(m); }, 5000ms);
        if (sent && answers) peer->send(R"({"Code":200,"Message":"Shot received"})");
        stopping.join();
        const auto took = Clock::now() - stopped;
        ASSERT_TRUE(sent) << logs.lines(Level::Warn, kLinkTarget);
        EXPECT_EQ(sent->message.shot_number, 7u);
        EXPECT_TRUE(logs.has(Level::Info, kLinkTarget, "gspro bridge: shutting down"));
        const auto warnings = logs.lines(Level::Warn, kLinkTarget);
        EXPECT_EQ(named_in_doubt(warnings), (answers ? NamedShots{} : NamedShots{{"mevo.0", {7}}})) << warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), answers ? 0 : 1) << warnings;
        // The monitor's 0.3 s, and the second of grace for an answer that never comes.
        EXPECT_LT(took, answers ? 2500ms : 3500ms);
    }
}

TEST_F(LinkTest, SimulatorTextsReachTheLogEscaped) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    peer->send(R"({"Code":200,"Message":"ok\n2026-01-01 [info] forged","Player":{"Club":"X\rY"}})");
    EXPECT_TRUE(logs.wait_for(Level::Info, kProto, R"(gspro <- 200: ok\n2026-01-01 [info] forged)"));
    // the raw traffic too: a line break between values and a terminal escape in a text
    peer->send("{\"Code\":201,\r\n\"Message\":\"\x1b[2Jok\"}");
    EXPECT_TRUE(logs.wait_for(Level::Info, "audit", kLinkId + R"( received response {"Code":201,\r\n"Message":"\u{1b}[2Jok"})"));
    EXPECT_TRUE(logs.wait_for(Level::Warn, kProto, R"(gspro: unknown club code 'X\rY', ignoring)"));
    peer->send(R"({"Code":500,"Message":"a\u0007b"})");
    EXPECT_TRUE(logs.wait_for(Level::Warn, kProto, R"(gspro <- GSPro returned 500: a\u{7}b)"));
}

TEST_F(LinkTest, AShotThatOverflowsIsNotSentAsNull) {
    start();
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    auto shot = sample_shot(1);
    shot.ball->carry_distance = orvane::units::Distance::Meters(1.7e308);  // past a double in yards
    publish_shot("mock_monitor.0", shot, "far");
    const auto refused = next_alert("Shot #1 from mock_monitor.0 not sent to GSPro: a value is out of range");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(peer->quiet_for(200ms));
    publish_shot("mock_monitor.0", sample_shot(2), "near");
    auto sent = peer->next(2s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->text.find("null"), std::string::npos);
    EXPECT_EQ(json::from_text<api::GsProMessage>(sent->text)->shot_number, 2u);
}

// With the production limits: distinct texts all pass at once; a flood of one text is cut to
// a burst, and the next line of that text counts what was dropped.
TEST_F(LinkTest, ComplaintsAreLimitedPerTextAndCounted) {
    // The flood arrives at once, as it would with answers taken as fast as they come: what is
    // looked at here is the limit of each text, not the pace of the answers.
    auto timings = quiet();
    timings.pace = {1'000'000, 1ms};
    start(timings);
    auto peer = sim.accept();
    ASSERT_TRUE(peer);
    // Each text gets the burst, then one more per refill for as long as the answers take to be
    // read: a slow or busy machine takes longer, and more of them pass.
    const auto since = Clock::now();
    const auto most_since = [&] {
        return timings.limits.burst + static_cast<std::size_t>((Clock::now() - since) / timings.limits.refill);
    };
    // The lines of the bad answer so far, and the answers they stand for: each line its own,
    // and the ones it says were suppressed before it.
    const wrenfold::testing::Pattern bad_line(R"(gspro <- GSPro returned 400: bad(?: \((\d+) similar suppressed\))?)");
    const auto bad_lines = [&] {
        std::pair<std::size_t, std::uint64_t> seen{0, 0};
        for (const auto& r : logs.capture.records())
            if (const auto m = bad_line.match(r.message)) {
                ++seen.first;
                seen.second += 1 + ((*m)[1].empty() ? 0 : std::stoul((*m)[1]));
            }
        return seen;
    };
    peer->send(R"({"Code":400,"Message":"bad"}{"Code":200,"Message":"ok","Player":{"Club":"XX"}})");
    ASSERT_TRUE(next_alert("GSPro returned 400: bad"));
    ASSERT_TRUE(next_alert("GSPro: unknown club code 'XX'"));
    EXPECT_TRUE(logs.wait_for(Level::Warn, kProto, "gspro: unknown club code 'XX', ignoring"));
    EXPECT_TRUE(logs.wait_for(Level::Info, kProto, "gspro <- 200: ok"));

    std::string flood;
    for (int i = 0; i < 100; ++i) flood += R"({"Code":400,"Message":"bad"})";
    flood += R"({"Code":200,"Message":"done"})";
    peer->send(flood);
    ASSERT_TRUE(logs.wait_for(Level::Info, kProto, "gspro <- 200: done"));
    const auto passed = bad_lines().first;
    EXPECT_GE(passed, timings.limits.burst);
    EXPECT_LE(passed, most_since());

    // Once the limit has refilled one more brings the count of the rest: every one passed or
    // was counted.
    std::this_thread::sleep_for(600ms);
    peer->send(R"({"Code":400,"Message":"bad"})");
    ASSERT_TRUE(eventually([&] { return bad_lines().first > passed; }));
    EXPECT_EQ(bad_lines().second, 102u);

    std::size_t alerts = 1;  // the first was taken above
    while (auto a = next<message::Alert>(200ms))
        if (a->message.starts_with("GSPro returned 400: bad")) ++alerts;
    EXPECT_GE(alerts, timings.limits.burst);
    EXPECT_LE(alerts, most_since());
}

TEST_F(LinkTest, StopEndsTheBackOffAtOnce) {
    GsProTimings t = quiet();
    t.backoff_step = 60s;
    t.backoff_max = 60s;
    const auto closed = [] {
        FakeSimulator gone;  // a port nobody listens on once it goes
        return gone.address();
    }();
    start_at(closed, t);
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : logs.capture.records())
            if (r.message.ends_with(", retrying in 60s")) return true;
        return false;
    }));
    const auto stopped = Clock::now();
    bus.flag->set();
    EXPECT_TRUE(actor->join_until(Clock::now() + 2s));
    EXPECT_LT(Clock::now() - stopped, 1s);
    EXPECT_TRUE(logs.wait_for(Level::Info, kLinkTarget, "gspro bridge: shutting down"));
}

// The link is restarted when its resolved settings differ: its address or its routing.
TEST(GsProReconfigure, RestartsOnlyForAddressOrRouting) {
    log::set_filter("wrenfold=off");
    // A configuration with the monitors the routing names, and without one.
    const auto settings = [](config::GsProSection section, bool monitors = true) {
        config::WrenfoldConfig c;
        if (monitors) {
            c.mevo.emplace("0", config::MevoSection::defaults());
            c.square.emplace("0", config::SquareSection::defaults());
        }
        c.gspro.emplace("0", std::move(section));
        std::optional<actors::Settings> found;
        for (auto& resolved : actors::resolve_actors(c, std::nullopt))
            if (resolved.id == "gspro.0") found = resolved.settings;
        return found;
    };
    config::GsProSection original;
    original.name = "Local";
    original.full_monitor = "mevo.0";
    const auto running = settings(original);
    ASSERT_TRUE(running);
    auto same = original;
    same.name = "Renamed";
    EXPECT_EQ(settings(same), running);
    auto moved = same;
    moved.address = "127.0.0.1:922";
    EXPECT_NE(settings(moved), running);
    auto explicit_default = same;
    explicit_default.address = "127.0.0.1:921";
    EXPECT_EQ(settings(explicit_default), running);
    auto bad = same;
    bad.address = "localhost:921";
    EXPECT_EQ(settings(bad), std::nullopt);  // not resolved: stopped
    auto rerouted = same;
    rerouted.putting_monitor = "square.0";
    EXPECT_NE(settings(rerouted), running);
    // A monitor that is not configured routes nothing: the link runs by what it can route, and
    // restarts once the monitor is added.
    auto empty = same;
    empty.full_monitor = "";
    EXPECT_EQ(settings(same, false), settings(empty));
    EXPECT_NE(settings(same, false), running);
    log::set_filter("wrenfold=info");
}

TEST(SimulatorLinkResolution, SectionsBecomeLinksWithTheirDefaultAddresses) {
    config::WrenfoldConfig c;
    c.openconnect_server["0"] = {"OC", std::nullopt};
    config::GsProSection gspro;
    gspro.name = "GSPro";
    gspro.chipping_monitor = "openconnect_server.0";
    gspro.putting_monitor = "r10.0";  // no such monitor
    c.gspro["left"] = gspro;
    const auto resolved = actors::resolve_actors(c, std::nullopt);
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[0].id, "openconnect_server.0");
    const auto* server = dynamic_cast<const actors::openconnect::OpenConnectServerActor*>(resolved[0].actor.get());
    ASSERT_TRUE(server);
    EXPECT_EQ(server->bind().to_string(), "0.0.0.0:921");
    EXPECT_EQ(resolved[1].id, "gspro.left");
    EXPECT_EQ(resolved[1].name, "GSPro");
    const auto* link = dynamic_cast<const GsProActor*>(resolved[1].actor.get());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->address().to_string(), "127.0.0.1:921");
    EXPECT_EQ(link->routing(), (GsProRouting{std::nullopt, std::string("openconnect_server.0"), std::nullopt}));
    std::vector<actors::gspro::RoutingProblem> problems;
    actors::gspro_routing(gspro, c, "gspro.left", &problems);
    EXPECT_EQ(problems, (std::vector<actors::gspro::RoutingProblem>{
                            {"putting_monitor", "gspro.left: putting_monitor 'r10.0' is not a launch monitor of this "
                                                "configuration; the shots of every monitor are sent in putting mode"}}));
}

}  // namespace
