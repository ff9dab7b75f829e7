// Bus wake-up latency and fan-out throughput.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "app/src/runtime/bus.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wrenfold::bus::BusReceiver;
using wrenfold::bus::BusSender;
using wrenfold::bus::make_channel;
using wrenfold::bus::make_shutdown_flag;
using wrenfold::message::WrenfoldMessage;

WrenfoldMessage sample_message(std::uint32_t number) {
    WrenfoldMessage m;
    const orvane::types::ShotKey key{"0b9e4f4c-3c1e-4c43-9d7e-5f0b5a1d2e77", number};
    m.event = wrenfold::message::ShotTrigger{key};
    return m;
}

// The clock is monotonic, so a reading taken after another, even on a different thread, is never
// smaller. BM_SendToWake relies on this: its latencies cannot go negative, which leaves -1 free to
// mean "no result yet".
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. p must lie in 0 to 1;
// the index is rounded down. With 5000 samples, p = 0.99 gives 0.99 * 4999 = 4949.01, so element
// 4949, and p = 1.0 gives the last one, the maximum.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Time from the start of a send until an actor asleep in BusReceiver::wait has the message
// in hand.
void BM_SendToWake(benchmark::State& state) {
    auto main = make_channel().first;
    // Both senders share one channel but have separate shutdown flags; the one set at the end
    // belongs to rx_owner, through which rx was subscribed.
    BusSender tx("bench.tx", main, make_shutdown_flag());
    BusSender rx_owner("bench.rx", main, make_shutdown_flag());
    BusReceiver rx = rx_owner.subscribe();

    std::atomic<std::int64_t> sent_at{0};
    std::atomic<std::int64_t> latency{-1};
    std::thread actor([&] {
        for (;;) {
            auto p = rx.poll();
            if (p.is_shutdown()) return;
            if (p.is_empty()) {
                rx.wait(10s);
                continue;
            }
            latency.store(now_ns() - sent_at.load());
        }
    });

    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    std::uint32_t n = 0;
    for (auto _ : state) {
        // Built before the sleep and the timestamp, so that constructing the message is not
        // counted as latency.
        auto message = sample_message(++n);
        std::this_thread::sleep_for(200us);  // the actor goes back to sleep between shots
        // The reset has to come before the send. Done afterwards, it could overwrite the actor's
        // result and leave the loop below spinning forever.
        latency.store(-1);
        sent_at.store(now_ns());
        tx.send(std::move(message));
        std::int64_t l;
        while ((l = latency.load()) < 0) {
        }
        // Nanoseconds become seconds for the library and microseconds for the counters: 12000 ns
        // is reported as 0.000012 s and stored as 12.
        state.SetIterationTime(static_cast<double>(l) * 1e-9);
        samples.push_back(static_cast<double>(l) / 1000.0);
    }
    rx_owner.shutdown_flag()->set();
    // The actor holds references to locals of this function, so it must have ended before they are
    // destroyed.
    actor.join();

    state.counters["median_us"] = percentile(samples, 0.5);
    state.counters["p99_us"] = percentile(samples, 0.99);
    state.counters["max_us"] = percentile(samples, 1.0);
}
// Manual time keeps the 200 us sleep of each iteration out of the result.
BENCHMARK(BM_SendToWake)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

// One sender puts 1M messages on the bus; 8 actors each read all of them (waiting when idle).
// Arg 0: the sender runs flat out and slow receivers lose messages to lag (counted).
// Arg 1: the sender keeps within the capacity of the slowest receiver, so nothing is lost.
void BM_FanOut(benchmark::State& state) {
    constexpr int kReceivers = 8;
    constexpr std::uint64_t kMessages = 1'000'000;
    const bool paced = state.range(0) == 1;

    std::uint64_t delivered_total = 0;
    std::uint64_t dropped_total = 0;
    for (auto _ : state) {
        auto [main, first] = make_channel();
        // An optional lets the sender be destroyed in mid-scope, while the receivers and their
        // threads still exist.
        std::optional<BusSender> tx(std::in_place, "bench.tx", std::move(main), make_shutdown_flag());
        std::vector<BusReceiver> receivers;
        for (int r = 0; r < kReceivers; ++r) receivers.push_back(tx->subscribe());
        { auto gone = std::move(first); }

        std::vector<std::atomic<std::uint64_t>> seen(kReceivers);
        // Holds the threads in a spin until the clock has started, so that creating them is not
        // timed.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int r = 0; r < kReceivers; ++r) {
            threads.emplace_back([&, r] {
                while (!go.load()) {
                }
                auto& rx = receivers[r];
                for (;;) {
                    auto p = rx.poll();
                    if (p.is_shutdown()) return;
                    if (p.is_empty()) {
                        rx.wait(10s);
                        continue;
                    }
                    benchmark::DoNotOptimize(p.message()->event.index());
                    seen[r].fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        const auto message = sample_message(0);
        const auto start = Clock::now();
        go.store(true);
        for (std::uint64_t i = 0; i < kMessages; ++i) {
            if (paced) {
                for (;;) {
                    std::uint64_t slowest = kMessages;
                    for (auto& s : seen) slowest = std::min(slowest, s.load(std::memory_order_relaxed));
                    // i messages have been sent and slowest of them counted by the furthest-behind
                    // receiver, so the difference is the backlog: 100 sent and 40 counted leaves
                    // 60. A receiver cannot count more than was sent, so the unsigned subtraction
                    // does not wrap. A stale relaxed read only makes the backlog look larger.
                    if (i - slowest < wrenfold::bus::kBusCapacity / 2) break;
                    std::this_thread::yield();
                }
            }
            tx->send(message);
        }
        tx.reset();  // closes the channel: receivers drain, then stop
        for (auto& t : threads) t.join();
        // Read after the joins, so the time includes draining what was still queued.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (int r = 0; r < kReceivers; ++r) {
            delivered_total += seen[r].load();
            dropped_total += receivers[r].dropped();
        }
    }
    // An average over receivers and iterations: 24,000,000 deliveries / 8 / 3 is 1,000,000,
    // meaning nothing was lost.
    state.counters["delivered_per_receiver"] =
        static_cast<double>(delivered_total) / kReceivers / static_cast<double>(state.iterations());
    state.counters["lost_per_receiver"] =
        static_cast<double>(dropped_total) / kReceivers / static_cast<double>(state.iterations());
    // Counts each message once however many receivers read it; kIsRate divides the total by the
    // measured time.
    state.counters["msgs_per_s"] =
        benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FanOut)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
