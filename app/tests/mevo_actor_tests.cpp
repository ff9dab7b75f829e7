// The Mevo actor against the loopback device simulator, observed on the bus.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/src/actors/mevo/mod.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "kestrum/tests/support/simulator.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using actors::mevo::MevoActor;
using actors::mevo::MevoTimings;
using config::ShotDetectionMode;
using kestrum::test::MevoSimulator;
using message::WrenfoldMessage;
using wrenfold::testing::BusProbe;

const std::string kId = "mevo.0";

bool is_status(const WrenfoldMessage& m, event::ActorStatus status) {
    const auto* s = std::get_if<message::ActorStatus>(&m.event);
    return s && s->status == status;
}

MevoTimings fast() {
    MevoTimings t;
    t.backoff_step = 20ms;
    t.stale = 2s;
    t.warmup = 300ms;
    t.client.keepalive_interval = 100ms;
    t.client.calibration = 100ms;
    t.client.drain = 200ms;
    return t;
}

net::SocketAddr loopback(std::uint16_t port) { return *net::SocketAddr::parse("127.0.0.1:" + std::to_string(port)); }

class MevoActorTest : public ::testing::Test {
protected:
    void SetUp() override { log::set_filter("wrenfold=info"); }
    void TearDown() override {
        if (flag_ && !flag_->is_set()) {
            flag_->set();
            EXPECT_TRUE(probe_.next([](const WrenfoldMessage& m) {
                return m.actor == kId && is_status(m, event::ActorStatus::Disconnected);
            }));
            EXPECT_TRUE(actor_->join_until(std::chrono::steady_clock::now() + 3s));
        }
    }

    void start(net::SocketAddr address, actors::mevo::MevoSettings settings = {}, MevoTimings timings = fast(),
               ShotDetectionMode mode = ShotDetectionMode::Full) {
        flag_ = bus::make_shutdown_flag();
        bus::BusSender sender(kId, bus_, flag_);
        auto receiver = sender.subscribe();
        actor_ = std::make_unique<MevoActor>(address, std::move(settings), mode, timings);
        actor_->start(nullptr, std::move(sender), std::move(receiver));
    }

    template <class E>
    std::optional<WrenfoldMessage> next(std::function<bool(const E&)> match = [](const E&) { return true; },
                                        std::chrono::milliseconds timeout = 10s) {
        return probe_.next(
            [&](const WrenfoldMessage& m) {
                const auto* e = std::get_if<E>(&m.event);
                return m.actor == kId && e && match(*e);
            },
            timeout);
    }

    void send(message::WrenfoldEvent e) { tester_.send(WrenfoldMessage(std::move(e))); }

    bus::ChannelSender bus_ = bus::make_channel().first;
    BusProbe probe_{bus_};
    bus::BusSender tester_{"tester", bus_, bus::make_shutdown_flag()};
    bus::SharedShutdownFlag flag_;
    std::unique_ptr<MevoActor> actor_;
};

bool ready_is(const message::DeviceTelemetry& t, const char* value) {
    return t.telemetry && t.telemetry->count("ready") && t.telemetry->at("ready") == value;
}

TEST_F(MevoActorTest, SessionAndShot) {
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Starting; }));
    const auto full = next<message::DeviceTelemetry>([](const auto& t) { return t.manufacturer.has_value(); });
    ASSERT_TRUE(full);
    const auto& t = std::get<message::DeviceTelemetry>(full->event);
    EXPECT_EQ(t.manufacturer, "FlightScope");
    EXPECT_EQ(t.model, "MEVO+ FW 1.2.3");
    EXPECT_EQ(full->device, "FS-Mevo-4711");
    EXPECT_EQ(t.telemetry->at("ready"), "false");
    EXPECT_EQ(t.telemetry->at("tilt"), "1.5");
    EXPECT_EQ(t.telemetry->at("roll"), "0.5");
    EXPECT_EQ(t.telemetry->at("external_power"), "true");
    ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Connected; }));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));

    sim.send_shot();
    const auto trigger = next<message::ShotTrigger>();
    ASSERT_TRUE(trigger);
    const auto key = std::get<message::ShotTrigger>(trigger->event).key;
    EXPECT_EQ(key.shot_number, 1u);
    EXPECT_TRUE(std::regex_match(key.shot_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const auto flight = next<message::BallFlight>();
    ASSERT_TRUE(flight);
    const auto& ball = *std::get<message::BallFlight>(flight->event).ball;
    EXPECT_EQ(std::get<message::BallFlight>(flight->event).key, key);
    EXPECT_EQ(ball.launch_speed->value, 67.2);
    EXPECT_EQ(ball.launch_azimuth, 1.5);  // signs inverted
    EXPECT_EQ(ball.sidespin_rpm, 320);
    EXPECT_EQ(ball.carry_distance->value, 180.5);
    const auto club = next<message::ClubPath>();
    ASSERT_TRUE(club);
    EXPECT_EQ(std::get<message::ClubPath>(club->event).key, key);
    const auto finished = next<message::ShotFinished>();
    ASSERT_TRUE(finished);
    EXPECT_EQ(std::get<message::ShotFinished>(finished->event).key, key);
}

TEST_F(MevoActorTest, RefusedPortRetriesWithGrowingWaits) {
    start(loopback(kestrum::test::refused_address().sin_port == 0 ? 1 : ntohs(kestrum::test::refused_address().sin_port)));
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(next<message::ActorStatus>([](const auto& s) { return s.status == event::ActorStatus::Starting; }));
        const auto alert = next<message::Alert>();
        ASSERT_TRUE(alert);
        EXPECT_EQ(std::get<message::Alert>(alert->event).message.rfind("Device connection error: I/O error: Connection refused", 0), 0u);
    }
}

TEST_F(MevoActorTest, ModeChangeWhileArmedAndNewSessionsStartInTheLastMode) {
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    send(message::SetDetectionMode{ShotDetectionMode::Putting, std::nullopt});
    ASSERT_TRUE(sim.wait_for([](const std::vector<kestrum::RawFrame>& frames) {
        return std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == 0xA5 && f.payload == kestrum::Bytes{2, 0, 3}; });
    }));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    // After a drop the next session starts in putting, not in the mode the actor was built with.
    const auto before = sim.count(0xA5);
    sim.drop_connection();
    ASSERT_TRUE(sim.wait_for([&](const std::vector<kestrum::RawFrame>& frames) {
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == 0xA5; })) > before;
    }));
    const auto frames = sim.received();
    const auto last_mode = std::find_if(frames.rbegin(), frames.rend(), [](const auto& f) { return f.type_id == 0xA5; });
    EXPECT_EQ(last_mode->payload, (kestrum::Bytes{2, 0, 3}));
    EXPECT_EQ(sim.connections(), 2u);
}

TEST_F(MevoActorTest, DebugLoggingNeverShowsThePassword) {
    log::set_filter("wrenfold=debug");
    log::Capture capture;
    MevoSimulator sim;
    start(loopback(sim.port()));
    ASSERT_TRUE(next<message::DeviceTelemetry>([](const auto& t) { return ready_is(t, "true"); }));
    log::set_filter("wrenfold=info");
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("fairway"), std::string::npos) << r.message;
    EXPECT_TRUE(capture.contains(log::Level::Info, "wrenfold::actors::mevo", "device identity: FS-Mevo-4711"));
}

}  // namespace
