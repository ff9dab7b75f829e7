// Fan-out of the web server: bus messages published at 1 kHz reach 50 WebSocket clients.
// Reports the publish-to-receive latency (median, 99th percentile), lag reports, and the
// answer time of GET /api/status during the run; then the same with one client that has
// stopped reading. Run by hand:  build/bench/web_fanout_bench [clients] [messages]

#include "app/src/runtime/state/mod.hpp"  // first: game.hpp must see wrenfold::config before wrenfold::state::config

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/src/actors/web/mod.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/web_client.hpp"

namespace {

using namespace wrenfold;
using namespace std::chrono;
using wrenfold::testing::WsClient;

// The steady clock never jumps, and the publisher and the readers share one process, so the
// difference of two stamps is a valid latency.
std::int64_t now_ns() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

// Takes its own copy, so sorting leaves the caller's samples in order. The rank is rounded down:
// with 100 samples and p = 0.99, 0.99 * 99 = 98.01 picks index 98, the second largest. Needs p
// between 0 and 1; no samples give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

// Results of one phase, with times in milliseconds. A time of 0 can also mean that no sample was
// taken, so read the latencies together with received.
struct Figures {
    double median_ms = 0, p99_ms = 0, max_ms = 0;
    std::size_t received = 0, expected = 0;
    double status_p99_ms = 0, status_max_ms = 0;
};

// Connects all sessions first, then starts one reader thread per reading client and one status
// poller, and publishes from the calling thread. The figures are computed after all those threads
// are joined. A failed connect ends the whole process.
Figures run_phase(std::uint16_t port, const bus::ChannelSender& bus, int clients, int messages, bool one_stalled) {
    std::vector<WsClient> sessions;
    // The stalled client is the extra last session, at index clients. It completes the start
    // exchange like the others, but no reader thread is made for it.
    for (int i = 0; i < clients + (one_stalled ? 1 : 0); ++i) {
        auto c = WsClient::connect(port, one_stalled && i == clients ? 4096 : 0);
        if (!c) {
            std::fprintf(stderr, "connect failed\n");
            std::exit(1);
        }
        c->send_text(R"({"kind":"start","name":"bench","version":["0.1.0"]})");
        // Takes one message off the session before the measurement starts.
        c->read_text();
        sessions.push_back(std::move(*c));
    }
    // The time in the marker differs between phases, so a reader ignores bus messages left from
    // the phase before, as well as unrelated traffic.
    const std::string marker = "bench-" + std::to_string(now_ns());
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < clients; ++i) {
        readers.emplace_back([&, i] {
            std::vector<double> mine;
            // Collected per thread and merged once at the end, so readers do not contend for the
            // mutex while they measure.
            mine.reserve(static_cast<std::size_t>(messages));
            for (;;) {
                auto m = sessions[static_cast<std::size_t>(i)].read(5s);
                // A read that yields nothing ends this reader, so lost messages show up as
                // received below expected instead of hanging the run.
                if (!m) break;
                // Stamped before the payload is searched, so parsing is not counted as latency.
                const auto t = now_ns();
                const auto at = m->payload.find(marker);
                if (at == std::string::npos) continue;
                // The payload carries marker, colon, send time. With a 20-character marker found
                // at 40, the number starts at 61; stoll stops at the first character that is no
                // digit, so the text after it does no harm.
                const auto sent = std::stoll(m->payload.substr(at + marker.size() + 1));
                mine.push_back(static_cast<double>(t - sent) / 1e6);
                if (m->payload.find("\"last\"") != std::string::npos || mine.size() == static_cast<std::size_t>(messages))
                    break;
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            ++done;
        });
    }
    // Written by the poller alone and read after its join, so it needs no lock.
    std::vector<double> status_ms;
    std::atomic<bool> publishing{true};
    std::thread poller([&] {
        while (publishing) {
            const auto t0 = steady_clock::now();
            wrenfold::testing::get(port, "/api/status");
            status_ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
            std::this_thread::sleep_for(20ms);
        }
    });
    auto next = steady_clock::now();
    for (int n = 0; n < messages; ++n) {
        // Deadlines advance from the schedule, not from the actual wake-up: after waking 3 ms
        // late, the next sends go out at once until the rate has caught up.
        next += 1ms;
        std::this_thread::sleep_until(next);
        // The send time is taken before the message is built, so the latency includes building and
        // publishing it.
        message::Alert alert{orvane::message::Severity::Warn, marker + ":" + std::to_string(now_ns())};
        bus.send(std::make_shared<const message::WrenfoldMessage>("bench", std::nullopt, message::WrenfoldEvent(alert)));
    }
    // Cleared before the readers are joined, so no new status requests begin while they drain; one
    // already under way still counts.
    publishing = false;
    for (auto& t : readers) t.join();
    poller.join();
    Figures f;
    f.received = latencies.size();
    // The stalled client is left out, as nothing it receives is counted.
    f.expected = static_cast<std::size_t>(clients) * static_cast<std::size_t>(messages);
    f.median_ms = percentile(latencies, 0.5);
    f.p99_ms = percentile(latencies, 0.99);
    f.max_ms = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    f.status_p99_ms = percentile(status_ms, 0.99);
    f.status_max_ms = status_ms.empty() ? 0 : *std::max_element(status_ms.begin(), status_ms.end());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 50;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 5000;
    log::set_filter("wrenfold=warn");
    // Collects the log records from which report counts the lag messages, so it has to exist
    // before the server starts.
    log::Capture capture;

    // The process id keeps runs going on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("wrenfold-fanout-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto port = wrenfold::testing::free_port();
    config::WrenfoldConfig cfg;
    cfg.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(port)};
    state::config::save_to(dir / "config.toml", cfg);
    auto [system, writer] = state::SystemState::create(dir / "config.toml");
    auto [tx, rx] = bus::make_channel();
    actors::web::WebActor actor(*net::SocketAddr::parse("127.0.0.1:" + std::to_string(port)));
    bus::BusSender sender("webserver.0", tx, bus::make_shutdown_flag());
    // The loop below waits until the port accepts connections, because run_phase exits on the
    // first refused one.
    actor.start(system, sender, sender.subscribe());
    while (!wrenfold::testing::Socket::connect(port).valid()) std::this_thread::sleep_for(10ms);

    // Counts the lag records gathered since the last report, then clears them, so the second phase
    // starts from zero.
    auto report = [&](const char* title, const Figures& f) {
        std::size_t lags = 0;
        for (const auto& r : capture.records())
            if (r.message.starts_with("ws: lagged") || r.message.starts_with("web state updater: lagged")) ++lags;
        std::printf("%s\n  received %zu of %zu; publish-to-receive median %.3f ms, p99 %.3f ms, max %.3f ms\n"
                    "  lag reports: %zu; GET /api/status p99 %.3f ms, max %.3f ms\n",
                    title, f.received, f.expected, f.median_ms, f.p99_ms, f.max_ms, lags, f.status_p99_ms,
                    f.status_max_ms);
        capture.clear();
    };
    std::printf("%d clients, %d messages at 1 kHz\n", clients, messages);
    // run_phase is evaluated before report's body runs, so the phase's lag records are already in
    // the capture.
    report("all clients reading:", run_phase(port, tx, clients, messages, false));
    report("plus one client that stopped reading:", run_phase(port, tx, clients, messages, true));
    actor.stop();
    std::this_thread::sleep_for(200ms);
    std::filesystem::remove_all(dir);
    return 0;
}
