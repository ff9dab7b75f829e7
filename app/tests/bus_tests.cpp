#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/logging.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using wrenfold::bus::BusPoll;
using wrenfold::bus::BusReceiver;
using wrenfold::bus::BusSender;
using wrenfold::bus::make_channel;
using wrenfold::bus::make_shutdown_flag;
using wrenfold::message::WrenfoldMessage;

// Long enough never to pass in a correct run; a broken wake-up shows as a failed wait.
constexpr auto kNoWakeLimit = 10s;

WrenfoldMessage shot(std::string id, std::uint32_t number, std::string actor = {}) {
    WrenfoldMessage m;
    m.actor = std::move(actor);
    m.event = wrenfold::message::ShotTrigger{orvane::types::ShotKey{std::move(id), number}};
    return m;
}

const orvane::types::ShotKey& key_of(const WrenfoldMessage& m) {
    return std::get<wrenfold::message::ShotTrigger>(m.event).key;
}

std::uint32_t number_of(const BusPoll& p) {
    EXPECT_NE(p.message(), nullptr);
    return p.message() ? key_of(*p.message()).shot_number : 0;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// A fresh bus whose main sender lives as long as the fixture; `sender` makes an actor's
// sending end with a flag of its own.
struct Bus {
    wrenfold::bus::ChannelSender main = make_channel().first;  // receiving end released at once

    BusSender sender(std::string id) const { return BusSender(std::move(id), main, make_shutdown_flag()); }
};

TEST(Bus, EveryReceiverGetsEveryMessageInOneOrder) {
    constexpr int kSenders = 4;
    constexpr int kReceivers = 3;
    constexpr std::uint32_t kPerSender = 2500;
    constexpr std::uint64_t kTotal = kSenders * kPerSender;

    Bus bus;
    std::vector<BusSender> senders;
    for (int s = 0; s < kSenders; ++s) senders.push_back(bus.sender("sender." + std::to_string(s)));
    std::vector<BusReceiver> receivers;
    for (int r = 0; r < kReceivers; ++r) receivers.push_back(senders[r].subscribe());

    // The test keeps senders within half the capacity of the slowest receiver so that no
    // receiver lags; the lag rule has its own test.
    std::atomic<std::uint64_t> sent{0};
    std::vector<std::atomic<std::uint64_t>> received(kReceivers);
    auto slowest = [&] {
        std::uint64_t m = kTotal;
        for (auto& r : received) m = std::min(m, r.load());
        return m;
    };

    std::vector<std::vector<std::pair<std::string, std::uint32_t>>> seen(kReceivers);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r) {
        threads.emplace_back([&, r] {
            while (seen[r].size() < kTotal) {
                auto p = receivers[r].poll();
                if (p.is_shutdown()) return;
                if (p.is_empty()) {
                    receivers[r].wait(1s);
                    continue;
                }
                const auto& m = *p.message();
                seen[r].emplace_back(m.actor, key_of(m).shot_number);
                EXPECT_EQ(m.actor, key_of(m).shot_id);
                received[r].fetch_add(1);
            }
        });
    }
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([&, s] {
            for (std::uint32_t i = 0; i < kPerSender; ++i) {
                while (sent.load() - slowest() > wrenfold::bus::kBusCapacity / 2) std::this_thread::yield();
                sent.fetch_add(1);
                // The text already in `actor` must be replaced by the sender's id.
                senders[s].send(shot(senders[s].actor_id(), i, "someone else"));
            }
        });
    }
    for (auto& t : threads) t.join();

    ASSERT_EQ(seen[0].size(), kTotal);
    for (int r = 0; r < kReceivers; ++r) {
        EXPECT_EQ(receivers[r].dropped(), 0u);
        EXPECT_EQ(seen[r], seen[0]) << "receiver " << r;
    }
    // Each sender's messages arrive complete and in its own order.
    std::vector<std::uint32_t> next(kSenders, 0);
    for (const auto& [actor, number] : seen[0]) {
        const int s = actor.back() - '0';
        EXPECT_EQ(number, next[s]++);
    }
    EXPECT_EQ(next, std::vector<std::uint32_t>(kSenders, kPerSender));
    // Each receiver's own actor got its own messages stamped with its id.
    for (int r = 0; r < kReceivers; ++r) {
        EXPECT_TRUE(std::any_of(seen[r].begin(), seen[r].end(),
                                [&](const auto& e) { return e.first == senders[r].actor_id(); }));
    }
}

TEST(Bus, OwnMessageComesBackStampedWithOwnId) {
    Bus bus;
    auto tx = bus.sender("mevo.0");
    auto rx = tx.subscribe();
    tx.send(shot("a", 1, "forged"));
    tx.send(shot("b", 2));
    auto first = rx.poll();
    ASSERT_NE(first.message(), nullptr);
    EXPECT_EQ(first.message()->actor, "mevo.0");
    auto second = rx.poll();
    ASSERT_NE(second.message(), nullptr);
    EXPECT_EQ(second.message()->actor, "mevo.0");
    EXPECT_TRUE(rx.poll().is_empty());
}

WrenfoldMessage status(wrenfold::event::ActorStatus s, std::string key = "k", std::string value = "v") {
    WrenfoldMessage m;
    m.event = wrenfold::message::ActorStatus{s, {{std::move(key), std::move(value)}}};
    return m;
}

TEST(ActorReports, SendersRecordWhileRunningAndNotAfterTheirStop) {
    using wrenfold::bus::ActorReport;
    using wrenfold::bus::ActorReports;
    using wrenfold::event::ActorStatus;
    Bus bus;
    auto reports = std::make_shared<ActorReports>();
    EXPECT_TRUE(std::holds_alternative<ActorReports::Unknown>(reports->view("gspro.0")));
    reports->started("gspro.0");
    auto flag = make_shutdown_flag();
    BusSender first("gspro.0", bus.main, flag, reports);
    auto rx = first.subscribe();
    first.send(status(ActorStatus::Starting, "a", "1"));
    first.send(status(ActorStatus::Connected, "b", "2"));
    wrenfold::message::DeviceTelemetry telemetry;
    telemetry.telemetry = wrenfold::message::Telemetry{{"ready", "true"}};
    first.send(WrenfoldMessage(telemetry));
    first.send(WrenfoldMessage(wrenfold::message::ClubInfo{wrenfold::game_state::ClubInfo{wrenfold::game_state::Club::Driver}}));
    first.send(shot("x", 1));  // not a report
    for (int i = 0; i < 5; ++i) EXPECT_NE(rx.poll().message(), nullptr);  // every message still travels

    // a late subscriber gets the reports with its receiver
    auto [late, known] = reports->subscribe(bus.main);
    ASSERT_TRUE(known.contains("gspro.0"));
    const ActorReport& report = known.at("gspro.0");
    EXPECT_EQ(report.status, ActorStatus::Connected);
    EXPECT_EQ(report.telemetry, (wrenfold::message::Telemetry{{"a", "1"}, {"b", "2"}, {"ready", "true"}, {"club", "DR"}}));
    ASSERT_TRUE(report.last_status && report.last_telemetry);
    EXPECT_EQ(report.last_status->actor, "gspro.0");
    first.send(status(ActorStatus::Reconnecting));
    EXPECT_EQ(late.try_recv().index(), 0u);  // sent after the copy: reaches the receiver

    // stopped: what the old instance still sends travels, but is not recorded
    flag->set();
    reports->stopped("gspro.0");
    first.send(status(ActorStatus::Disconnected));
    EXPECT_TRUE(std::holds_alternative<ActorReports::Stopped>(reports->view("gspro.0")));
    EXPECT_FALSE(reports->subscribe(bus.main).second.contains("gspro.0"));

    // started again: the new instance reports, the old one's late messages still do not count
    reports->started("gspro.0");
    BusSender second("gspro.0", bus.main, make_shutdown_flag(), reports);
    second.send(status(ActorStatus::Connected));
    first.send(status(ActorStatus::Disconnected));
    const auto view = reports->view("gspro.0");
    ASSERT_TRUE(std::holds_alternative<ActorReport>(view));
    EXPECT_EQ(std::get<ActorReport>(view).status, ActorStatus::Connected);
}

TEST(Bus, DirectChannelSendKeepsActor) {
    Bus bus;
    auto rx = bus.sender("system").subscribe();
    auto m = shot("a", 1);
    m.actor = "web";
    bus.main.send(std::make_shared<const WrenfoldMessage>(m));
    auto p = rx.poll();
    ASSERT_NE(p.message(), nullptr);
    EXPECT_EQ(p.message()->actor, "web");
}

TEST(Bus, LateSubscriberSeesOnlyLaterMessages) {
    Bus bus;
    auto tx = bus.sender("system");
    auto early = tx.subscribe();
    tx.send(shot("a", 1));
    auto late = tx.subscribe();
    tx.send(shot("b", 2));

    EXPECT_EQ(number_of(late.poll()), 2u);
    EXPECT_TRUE(late.poll().is_empty());
    EXPECT_EQ(number_of(early.poll()), 1u);
    EXPECT_EQ(number_of(early.poll()), 2u);
    EXPECT_TRUE(early.poll().is_empty());
}

TEST(Bus, SendWithoutReceiverIsDropped) {
    Bus bus;
    auto tx = bus.sender("mock_monitor.0");
    tx.send(shot("lost", 1));  // returns normally
    auto rx = tx.subscribe();
    EXPECT_TRUE(rx.poll().is_empty());

    // On the channel the failure is visible, and the message is released at once.
    auto [channel, first] = make_channel();
    { auto gone = std::move(first); }
    auto message = std::make_shared<const WrenfoldMessage>(shot("lost", 2));
    std::weak_ptr<const WrenfoldMessage> watch = message;
    EXPECT_FALSE(channel.send(std::move(message)));
    EXPECT_TRUE(watch.expired());
}

TEST(Bus, LaggingReceiverLosesOldestAndIsTold) {
    wrenfold::log::set_filter("wrenfold=info");
    wrenfold::log::Capture log;
    Bus bus;
    auto tx = bus.sender("mock_monitor.0");
    auto rx = tx.subscribe();
    for (std::uint32_t i = 1; i <= 1500; ++i) tx.send(shot("s", i));
    EXPECT_TRUE(log.records().empty());

    EXPECT_EQ(number_of(rx.poll()), 477u);
    const std::vector<wrenfold::log::Record> expected{
        {wrenfold::log::Level::Warn, "wrenfold::bus", "bus: lagged, dropped 476 events"}};
    EXPECT_EQ(log.records(), expected);
    EXPECT_EQ(rx.dropped(), 476u);
    for (std::uint32_t i = 478; i <= 1500; ++i) ASSERT_EQ(number_of(rx.poll()), i);
    EXPECT_TRUE(rx.poll().is_empty());
    EXPECT_EQ(rx.dropped(), 476u);
    EXPECT_EQ(log.records().size(), 1u);
}

TEST(Bus, FlagSetGivesShutdownThoughMessagesWait) {
    Bus bus;
    auto tx = bus.sender("gspro.0");
    auto rx = tx.subscribe();
    auto other = bus.sender("system").subscribe();
    tx.send(shot("a", 1));
    EXPECT_FALSE(rx.is_shutdown());
    tx.shutdown_flag()->set();
    EXPECT_TRUE(rx.is_shutdown());
    EXPECT_TRUE(rx.poll().is_shutdown());
    EXPECT_TRUE(rx.poll().is_shutdown());
    // Another actor's flag is its own.
    EXPECT_FALSE(other.is_shutdown());
    EXPECT_EQ(number_of(other.poll()), 1u);
    // An actor stopped after the others reads what waits all the same, and what still comes.
    tx.send(shot("b", 2));
    EXPECT_EQ(number_of(rx.poll_rest()), 1u);
    EXPECT_EQ(number_of(rx.poll_rest()), 2u);
    EXPECT_TRUE(rx.poll_rest().is_empty());
    tx.send(shot("c", 3));
    EXPECT_TRUE(rx.poll().is_shutdown());
    EXPECT_EQ(number_of(rx.poll_rest()), 3u);
    EXPECT_TRUE(rx.poll_rest().is_empty());
}

TEST(Bus, ClosedChannelDrainsThenShutdown) {
    auto [main, first] = make_channel();
    std::optional<BusSender> tx(std::in_place, "system", std::move(main), make_shutdown_flag());
    auto rx = tx->subscribe();
    { auto gone = std::move(first); }
    tx->send(shot("a", 1));
    tx->send(shot("b", 2));
    tx.reset();  // the last sending end

    EXPECT_EQ(number_of(rx.poll()), 1u);
    EXPECT_EQ(number_of(rx.poll()), 2u);
    EXPECT_TRUE(rx.poll().is_shutdown());
    EXPECT_TRUE(rx.poll().is_shutdown());
    EXPECT_FALSE(rx.is_shutdown());  // the flag itself stays cleared
}

TEST(Bus, ClosesOnlyWithTheLastSender) {
    auto [main, first] = make_channel();
    auto copy = main;
    { auto gone = std::move(main); }
    EXPECT_TRUE(std::holds_alternative<wrenfold::bus::RecvEmpty>(first.try_recv()));  // not closed
    { auto gone = std::move(copy); }
    EXPECT_TRUE(std::holds_alternative<wrenfold::bus::RecvClosed>(first.try_recv()));
}

TEST(BroadcastChannel, RacingLagKeepsOrderAndAccountsForEveryValue) {
    // A tiny ring and a sender that never waits: receivers keep overtaking slots that are
    // being rewritten. Each value must be exactly the one after the last value plus the
    // reported loss.
    constexpr std::uint64_t kTotal = 50'000;
    auto [tx, first] = wrenfold::bus::broadcast<std::uint64_t>(8);
    std::vector<wrenfold::bus::BroadcastReceiver<std::uint64_t>> receivers;
    receivers.push_back(std::move(first));
    for (int r = 0; r < 2; ++r) receivers.push_back(tx.subscribe());

    std::vector<std::thread> threads;
    std::vector<std::uint64_t> got(receivers.size()), lost(receivers.size()), mismatches(receivers.size());
    for (std::size_t r = 0; r < receivers.size(); ++r) {
        threads.emplace_back([&, r] {
            std::uint64_t expected = 0;
            for (;;) {
                auto next = receivers[r].try_recv();
                if (auto* v = std::get_if<0>(&next)) {
                    if (*v != expected) ++mismatches[r];
                    expected = *v + 1;
                    ++got[r];
                } else if (auto* lag = std::get_if<wrenfold::bus::RecvLagged>(&next)) {
                    lost[r] += lag->count;
                    expected += lag->count;
                } else if (std::holds_alternative<wrenfold::bus::RecvClosed>(next)) {
                    return;
                } else {
                    receivers[r].wait(kNoWakeLimit);
                }
            }
        });
    }
    {
        auto sender = std::move(tx);
        for (std::uint64_t i = 0; i < kTotal; ++i) sender.send(i);
    }
    for (auto& t : threads) t.join();
    for (std::size_t r = 0; r < receivers.size(); ++r) {
        EXPECT_EQ(mismatches[r], 0u) << "receiver " << r;
        EXPECT_EQ(got[r] + lost[r], kTotal) << "receiver " << r;
    }
}

// --- waiting --------------------------------------------------------------------------

// Runs `trigger` once the waiter thread has had time to block; the wait must end by it.
template <class Trigger>
bool wait_woken_by(BusReceiver& rx, Trigger trigger) {
    bool woke = false;
    std::thread waiter([&] { woke = rx.wait(kNoWakeLimit); });
    std::this_thread::sleep_for(20ms);  // lets the waiter block first; passes either way
    trigger();
    waiter.join();
    return woke;
}

TEST(BusWait, WakesOnSend) {
    Bus bus;
    auto tx = bus.sender("system");
    auto rx = tx.subscribe();
    EXPECT_TRUE(wait_woken_by(rx, [&] { tx.send(shot("a", 1)); }));
    EXPECT_EQ(number_of(rx.poll()), 1u);
}

TEST(BusWait, WakesOnFlagSet) {
    Bus bus;
    auto tx = bus.sender("system");
    auto rx = tx.subscribe();
    EXPECT_TRUE(wait_woken_by(rx, [&] { tx.shutdown_flag()->set(); }));
    EXPECT_TRUE(rx.poll().is_shutdown());
}

TEST(BusWait, WakesOnClose) {
    auto [main, first] = make_channel();
    std::optional<BusSender> tx(std::in_place, "system", std::move(main), make_shutdown_flag());
    auto rx = tx->subscribe();
    EXPECT_TRUE(wait_woken_by(rx, [&] { tx.reset(); }));
    EXPECT_TRUE(rx.poll().is_shutdown());
}

TEST(BusWait, TimesOutWhenNothingComes) {
    Bus bus;
    auto tx = bus.sender("system");
    auto rx = tx.subscribe();
    EXPECT_FALSE(rx.wait(20ms));
    EXPECT_FALSE(rx.wait(0ms));

    // A message already read leaves nothing to wake for.
    tx.send(shot("a", 1));
    EXPECT_TRUE(rx.wait(0ms));
    EXPECT_TRUE(rx.wait(std::chrono::nanoseconds::max()));
    EXPECT_EQ(number_of(rx.poll()), 1u);
    EXPECT_FALSE(rx.wait(5ms));

    // Nor does another actor's flag.
    auto other = bus.sender("gspro.0");
    auto other_rx = other.subscribe();
    other.shutdown_flag()->set();
    EXPECT_FALSE(rx.wait(5ms));
    EXPECT_TRUE(other_rx.wait(0ms));
}

TEST(BusWait, DescriptorWorksBesideASocket) {
    Bus bus;
    auto tx = bus.sender("gspro.0");
    auto rx = tx.subscribe();
    int sock[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);

    auto wait_both = [&](int timeout_ms) {
        pollfd fds[2] = {{sock[0], POLLIN, 0}, {rx.wake_fd(), POLLIN, 0}};
        ::poll(fds, 2, timeout_ms);
        return std::pair{(fds[0].revents & POLLIN) != 0, (fds[1].revents & POLLIN) != 0};
    };

    EXPECT_TRUE(rx.poll().is_empty());
    EXPECT_EQ(wait_both(0), std::pair(false, false));

    tx.send(shot("a", 1));
    EXPECT_EQ(wait_both(1000), std::pair(false, true));
    ASSERT_EQ(::write(sock[1], "x", 1), 1);
    EXPECT_EQ(wait_both(1000), std::pair(true, true));
    char c;
    ASSERT_EQ(::read(sock[0], &c, 1), 1);

    // Readable until a poll finds nothing; a message read alone does not clear it.
    EXPECT_EQ(number_of(rx.poll()), 1u);
    EXPECT_TRUE(readable(rx.wake_fd()));
    EXPECT_TRUE(rx.poll().is_empty());
    EXPECT_FALSE(readable(rx.wake_fd()));

    // Many sends before the actor wakes: one readable descriptor, every message kept.
    for (std::uint32_t i = 2; i <= 5; ++i) tx.send(shot("b", i));
    EXPECT_TRUE(readable(rx.wake_fd()));
    for (std::uint32_t i = 2; i <= 5; ++i) EXPECT_EQ(number_of(rx.poll()), i);
    EXPECT_TRUE(rx.poll().is_empty());
    EXPECT_FALSE(readable(rx.wake_fd()));

    tx.shutdown_flag()->set();
    EXPECT_TRUE(readable(rx.wake_fd()));
    EXPECT_TRUE(rx.poll().is_shutdown());
    EXPECT_TRUE(readable(rx.wake_fd()));

    ::close(sock[0]);
    ::close(sock[1]);
}

TEST(BusWait, NoWakeUpIsLostToARace) {
    // A send and a flag set race with the receiver going to sleep, through the descriptor
    // (even rounds) and through wait (odd rounds). A lost wake-up would sleep out the limit.
    Bus bus;
    for (int round = 0; round < 300; ++round) {
        auto tx = bus.sender("gspro.0");
        auto rx = tx.subscribe();
        std::thread other([&] {
            tx.send(shot("a", 1));
            tx.shutdown_flag()->set();
        });
        bool woke = true;
        for (;;) {
            auto polled = rx.poll();
            if (polled.is_shutdown()) break;
            // Only a poll that found nothing arms the descriptor: read until then.
            if (!polled.is_empty()) continue;
            if (round % 2 == 0) {
                pollfd p{rx.wake_fd(), POLLIN, 0};
                woke = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kNoWakeLimit).count())) == 1;
            } else {
                woke = rx.wait(kNoWakeLimit);
            }
            if (!woke) break;
        }
        other.join();
        ASSERT_TRUE(woke) << "round " << round;
    }
}

WrenfoldMessage mode_change() {
    return WrenfoldMessage(wrenfold::message::SetDetectionMode{wrenfold::config::ShotDetectionMode::Putting, std::nullopt});
}

TEST(BusWait, WakesOnlyForItsKindsAndReadsTheOthersInOrder) {
    Bus bus;
    auto tx = bus.sender("mock_monitor.0");
    auto rx = tx.subscribe(wrenfold::bus::kinds<wrenfold::message::SetDetectionMode>());
    auto everything = tx.subscribe();
    EXPECT_TRUE(rx.poll().is_empty());
    EXPECT_TRUE(everything.poll().is_empty());

    tx.send(shot("a", 1));
    tx.send_all({shot("a", 2), shot("a", 3)});
    EXPECT_FALSE(readable(rx.wake_fd()));
    EXPECT_TRUE(readable(everything.wake_fd()));

    tx.send_all({shot("a", 4), mode_change()});
    EXPECT_TRUE(readable(rx.wake_fd()));
    for (std::uint32_t i = 1; i <= 4; ++i) EXPECT_EQ(number_of(rx.poll()), i);
    auto mode = rx.poll();
    ASSERT_NE(mode.message(), nullptr);
    EXPECT_TRUE(std::holds_alternative<wrenfold::message::SetDetectionMode>(mode.message()->event));
    EXPECT_TRUE(rx.poll().is_empty());
    EXPECT_FALSE(readable(rx.wake_fd()));

    // The flag and the close still wake it.
    tx.shutdown_flag()->set();
    EXPECT_TRUE(readable(rx.wake_fd()));
}

TEST(BusWait, ASleeperIsWokenBeforeOtherKindsCouldMakeItLag) {
    auto [main, first] = make_channel(8);
    { auto gone = std::move(first); }
    BusSender tx("mock_monitor.0", main, make_shutdown_flag());
    auto rx = tx.subscribe(wrenfold::bus::kinds<wrenfold::message::SetDetectionMode>());
    EXPECT_TRUE(rx.poll().is_empty());
    for (std::uint32_t i = 1; i <= 4; ++i) tx.send(shot("a", i));
    EXPECT_FALSE(readable(rx.wake_fd()));
    tx.send(shot("a", 5));  // more than half the capacity behind
    EXPECT_TRUE(readable(rx.wake_fd()));

    // A receiver that reads whenever it is woken never lags, whatever the kinds.
    std::uint32_t expected = 1;
    for (std::uint32_t i = 6; i <= 200; ++i) {
        if (readable(rx.wake_fd())) {
            for (auto p = rx.poll(); !p.is_empty(); p = rx.poll()) ASSERT_EQ(number_of(p), expected++);
        }
        tx.send(shot("a", i));
    }
    for (auto p = rx.poll(); !p.is_empty(); p = rx.poll()) ASSERT_EQ(number_of(p), expected++);
    EXPECT_EQ(expected, 201u);
    EXPECT_EQ(rx.dropped(), 0u);
}

TEST(BusWait, DescriptorReadableAfterClose) {
    auto [main, first] = make_channel();
    { auto gone = std::move(first); }
    std::optional<BusSender> tx(std::in_place, "system", std::move(main), make_shutdown_flag());
    auto rx = tx->subscribe();
    EXPECT_TRUE(rx.poll().is_empty());
    EXPECT_FALSE(readable(rx.wake_fd()));
    tx.reset();
    EXPECT_TRUE(readable(rx.wake_fd()));
    EXPECT_TRUE(rx.poll().is_shutdown());
}

}  // namespace
