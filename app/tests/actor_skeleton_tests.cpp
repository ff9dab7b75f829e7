// The parts every thread actor is built from: the bounded join, the one wait, the burst send,
// the rate limiter and the back-off.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/src/runtime/actors/actor_thread.hpp"
#include "app/src/runtime/actors/backoff.hpp"
#include "app/src/runtime/actors/registry.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/tests/support/bus_probe.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using actors::ActorThread;
using Clock = std::chrono::steady_clock;

TEST(ActorThread, JoinWaitsForTheBodyAndGivesUpAtTheBound) {
    std::atomic<bool> release = false;
    auto quick = ActorThread::spawn("quick", [] {});
    ASSERT_TRUE(quick);
    EXPECT_TRUE(quick->join_until(Clock::now() + 10s));
    EXPECT_FALSE(quick->running());

    auto stuck = ActorThread::spawn("stuck", [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(stuck);
    EXPECT_FALSE(stuck->join_until(Clock::now() + 20ms));  // left running, detached
    release = true;

    auto throws = ActorThread::spawn("throws", [] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(throws);
    EXPECT_TRUE(throws->join_until(Clock::now() + 10s));
    // Give the detached thread time to see the release before `release` goes away.
    EXPECT_TRUE(wrenfold::testing::eventually([&] { return release.load(); }));
    std::this_thread::sleep_for(5ms);
}

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
};

TEST(WaitForWork, WakesOnDescriptorBusShutdownOrDeadline) {
    auto [channel, first] = bus::make_channel();
    auto flag = bus::make_shutdown_flag();
    bus::BusSender own("actor", channel, flag);
    auto receiver = own.subscribe();
    bus::BusSender other("other", channel, bus::make_shutdown_flag());
    SocketPair pair;
    actors::Watch watches[] = {{pair.fds[0], POLLIN, 0}};

    ASSERT_TRUE(actors::drain_bus(receiver, [](const auto&) {}));
    auto woken = actors::wait_for_work(receiver, watches, Clock::now() + 5ms);
    EXPECT_TRUE(woken.deadline);
    EXPECT_FALSE(woken.bus || woken.descriptors);

    ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
    woken = actors::wait_for_work(receiver, watches, std::nullopt);
    EXPECT_TRUE(woken.descriptors);
    EXPECT_TRUE(watches[0].revents & POLLIN);
    char c;
    ASSERT_EQ(read(pair.fds[0], &c, 1), 1);

    other.send(message::WrenfoldMessage(message::Alert{}));
    woken = actors::wait_for_work(receiver, watches, std::nullopt);
    EXPECT_TRUE(woken.bus);
    int seen = 0;
    ASSERT_TRUE(actors::drain_bus(receiver, [&](const auto&) { ++seen; }));
    EXPECT_EQ(seen, 1);

    // A back-off sleep ends at once on shutdown.
    std::thread stopper([&] {
        std::this_thread::sleep_for(10ms);
        flag->set();
    });
    EXPECT_TRUE(actors::sleep_until(receiver, Clock::now() + 60s));
    stopper.join();
    EXPECT_FALSE(actors::drain_bus(receiver, [](const auto&) {}));
}

TEST(SendAll, DeliversInOrderWithOneWake) {
    auto [channel, first] = bus::make_channel();
    bus::BusSender sender("device.0", channel, bus::make_shutdown_flag());
    auto receiver = bus::BusSender("probe", channel, bus::make_shutdown_flag()).subscribe();
    ASSERT_TRUE(receiver.poll().is_empty());  // arms the wake descriptor

    actors::Reporter reporter(sender, "wrenfold::test", "Mock");
    const orvane::types::ShotKey key{"id", 1};
    reporter.send_burst({message::ShotTrigger{key}, message::ShotFinished{key}});
    EXPECT_TRUE(actors::wait_for_work(receiver, {}, Clock::now() + 10s).bus);
    std::vector<std::size_t> kinds;
    actors::drain_bus(receiver, [&](const message::WrenfoldMessage& m) {
        EXPECT_EQ(m.actor, "device.0");
        EXPECT_EQ(m.device, "Mock");
        kinds.push_back(m.event.index());
    });
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 4}));
}

// Production limits: each template has its own burst, then one more per refill, and the next
// one that passes carries the count of those dropped.
TEST(TemplateLimiter, BurstThenSteadyRatePerTemplateWithTheCount) {
    actors::TemplateLimiter limiter;
    const actors::LimiterSettings limits;
    const auto t0 = Clock::time_point{} + 100s;
    for (std::size_t i = 0; i < limits.burst; ++i) EXPECT_EQ(limiter.admit("a {}", t0), 0u) << i;
    EXPECT_EQ(limiter.admit("a {}", t0), std::nullopt);
    EXPECT_EQ(limiter.admit("a {}", t0 + 1ms), std::nullopt);
    // Another template is untouched by the first one's flood.
    for (std::size_t i = 0; i < limits.burst; ++i) EXPECT_EQ(limiter.admit("b {}", t0 + 1ms), 0u) << i;
    EXPECT_EQ(limiter.admit("a {}", t0 + limits.refill), 2u);
    EXPECT_EQ(limiter.admit("a {}", t0 + limits.refill), std::nullopt);
    EXPECT_EQ(limiter.admit("a {}", t0 + 2 * limits.refill), 1u);
    // Quiet for long enough, the whole burst is back.
    const auto later = t0 + 1h;
    for (std::size_t i = 0; i < limits.burst; ++i) EXPECT_EQ(limiter.admit("a {}", later), 0u) << i;
    EXPECT_EQ(actors::suppressed_suffix(0), "");
    EXPECT_EQ(actors::suppressed_suffix(2), " (2 similar suppressed)");
}

// Ordinary traffic, a line a second for ten minutes, is never suppressed; a flood of 100,000
// in ten seconds gives a bounded number of lines.
TEST(TemplateLimiter, OrdinaryTrafficPassesAndFloodsAreBounded) {
    actors::TemplateLimiter limiter;
    const auto t0 = Clock::time_point{} + 100s;
    for (int i = 0; i < 600; ++i) EXPECT_EQ(limiter.admit("tick", t0 + i * 1s), 0u) << i;
    std::size_t passed = 0;
    std::uint64_t counted = 0;
    for (int i = 0; i < 100'000; ++i)
        if (auto dropped = limiter.admit("flood", t0 + i * 100us)) {
            ++passed;
            counted += *dropped;
        }
    EXPECT_LE(passed, 71u);  // the burst, then five a second
    const auto rest = limiter.admit("flood", t0 + 1h);
    ASSERT_TRUE(rest);
    EXPECT_EQ(passed + counted + *rest, 100'000u);  // every one passed or was counted
}

TEST(Reporter, AlertsAndLinesAreLimitedPerTemplate) {
    log::Capture capture;
    log::set_filter("wrenfold::test=info");
    auto [channel, first] = bus::make_channel();
    auto receiver = bus::BusSender("probe", channel, bus::make_shutdown_flag()).subscribe();
    actors::Reporter reporter(bus::BusSender("gspro.0", channel, bus::make_shutdown_flag()), "wrenfold::test");
    const auto began = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        reporter.alert(orvane::message::Severity::Warn, "bad answer {}", i);
        reporter.warn("peer said {}", i);
    }
    // Other texts right after the flood.
    reporter.alert(orvane::message::Severity::Warn, "unknown club '{}'", "XX");
    reporter.alert(orvane::message::Severity::Error, "connection failed: {}", "reset");
    reporter.info("other line");
    // The flood's texts get the burst and one more per refill for as long as the flood took: a
    // slow or busy machine takes longer, and more of them pass.
    const actors::LimiterSettings limits;
    const std::size_t burst = limits.burst;
    const auto refilled = static_cast<std::size_t>((Clock::now() - began) / limits.refill);
    std::vector<std::string> alerts;
    actors::drain_bus(receiver, [&](const message::WrenfoldMessage& m) {
        if (const auto* a = std::get_if<message::Alert>(&m.event)) alerts.push_back(a->message);
    });
    ASSERT_GE(alerts.size(), burst + 2);
    EXPECT_LE(alerts.size(), burst + refilled + 2);
    EXPECT_EQ(alerts[0], "bad answer 0");
    EXPECT_EQ(alerts[alerts.size() - 2], "unknown club 'XX'");
    EXPECT_EQ(alerts.back(), "connection failed: reset");
    std::size_t peer_lines = 0;
    for (const auto& r : capture.records()) peer_lines += r.message.starts_with("peer said ");
    EXPECT_GE(peer_lines, burst);
    EXPECT_LE(peer_lines, burst + refilled);
    EXPECT_TRUE(capture.contains(log::Level::Info, "wrenfold::test", "other line"));
    log::set_filter("wrenfold=info");
}

// An alert may quote whatever a peer sent, and the bus and every dashboard keep it.
TEST(Reporter, AlertTextsAreCutToTheBoundOnACharacter) {
    auto [channel, first] = bus::make_channel();
    auto receiver = bus::BusSender("probe", channel, bus::make_shutdown_flag()).subscribe();
    actors::Reporter reporter(bus::BusSender("gspro.0", channel, bus::make_shutdown_flag()), "wrenfold::test");
    const std::size_t bound = actors::LimiterSettings{}.alert_bytes;
    const std::string exact(bound, 'e');
    const std::string accented = std::string(bound - 1, 'a') + "\xC3\xA9";  // é across the bound
    reporter.alert(orvane::message::Severity::Warn, "GSPro returned {}: {}", 500, std::string(1 << 20, 'x'));
    reporter.alert_as("exact", orvane::message::Severity::Warn, exact);
    reporter.alert_as("accented", orvane::message::Severity::Warn, accented);
    reporter.alert(orvane::message::Severity::Warn, "unknown club '{}'", "XX");
    std::vector<std::string> alerts;
    actors::drain_bus(receiver, [&](const message::WrenfoldMessage& m) {
        if (const auto* a = std::get_if<message::Alert>(&m.event)) alerts.push_back(a->message);
    });
    ASSERT_EQ(alerts.size(), 4u);
    EXPECT_EQ(alerts[0], "GSPro returned 500: " + std::string(bound - 20, 'x') + "...");
    EXPECT_EQ(alerts[1], exact);
    EXPECT_EQ(alerts[2], std::string(bound - 1, 'a') + "...");
    EXPECT_EQ(alerts[3], "unknown club 'XX'");
}

TEST(Backoff, DoublesToTheCeilingAndResets) {
    actors::Backoff b{1s, 15s};
    std::vector<long> waits;
    for (int i = 0; i < 6; ++i) waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(b.next()).count());
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 15, 15}));
    b.reset();
    EXPECT_EQ(b.next(), 1s);
}

// An actor whose start throws (no thread to be had) is that actor failing: reported, not
// registered, and the caller goes on.
TEST(StartActor, AStartThatThrowsIsOneActorFailing) {
    struct Throwing : actors::Actor {
        void start(std::shared_ptr<state::SystemState>, bus::BusSender, bus::BusReceiver) override {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
        }
    };
    auto [channel, first] = bus::make_channel();
    auto receiver = bus::BusSender("probe", channel, bus::make_shutdown_flag()).subscribe();
    actors::Registry registry;
    log::Capture log;
    EXPECT_FALSE(actors::start_actor("webserver.0", std::make_unique<Throwing>(), nullptr, registry, channel));
    EXPECT_TRUE(registry.actor_ids().empty());
    const std::string why = "thread: " + std::make_error_code(std::errc::resource_unavailable_try_again).message();
    EXPECT_TRUE(log.contains(log::Level::Error, "wrenfold::actors", "actor 'webserver.0': could not start: " + why));
    std::vector<message::WrenfoldEvent> seen;
    actors::drain_bus(receiver, [&](const message::WrenfoldMessage& m) {
        EXPECT_EQ(m.actor, "webserver.0");
        seen.push_back(m.event);
    });
    ASSERT_EQ(seen.size(), 2u);
    const auto& alert = std::get<message::Alert>(seen[0]);
    EXPECT_EQ(alert.severity, orvane::message::Severity::Error);
    EXPECT_EQ(alert.message, "webserver.0: could not start: " + why);
    EXPECT_EQ(std::get<message::ActorStatus>(seen[1]).status, event::ActorStatus::Disconnected);
}

}  // namespace
