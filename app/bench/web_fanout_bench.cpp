// Fan-out of the web server: bus messages published at 1 kHz reach 50 WebSocket clients.
// Reports the publish-to-receive latency (median, 99th percentile), lag reports, and the
// answer time of GET /api/status during the run; then the same with one client that has
// stopped reading. Last, the CPU time the server's thread spends on the fan-out, beside a
// one-thread epoll broadcaster doing the same hop (bus message -> JSON once -> one frame
// written to every client) in the same run.
// Run by hand:  build/app/bench/web_fanout_bench [clients] [messages]

#include "app/src/runtime/state/mod.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bench/thread_cpu.hpp"
#include "app/src/actors/web/actor.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/config.hpp"
#include "testing/ports.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace wrenfold;
using wrenfold::bench::thread_cpu_ns;
using namespace std::chrono;
using wrenfold::testing::WsClient;

// Publisher and readers run in one process, so stamps from this steady clock can be subtracted
// across threads, and setting the system time does not disturb a sample.
std::int64_t now_ns() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

// Takes the samples by value, so sorting leaves the caller's vector as it was. The index is
// rounded down: with 100 samples and p = 0.99 it is 0.99 * 99 = 98.01, so 98, the second largest.
// No samples give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

// received counts the samples of the reading clients together; expected is clients times messages
// and leaves the stalled client out.
struct Figures {
    double median_ms = 0, p99_ms = 0, max_ms = 0;
    std::size_t received = 0, expected = 0;
    double status_p99_ms = 0, status_max_ms = 0;
};

// The reference: one thread, one epoll set over the listening socket, the bus receiver's
// wake descriptor and the clients. It answers the upgrade and the start message with fixed
// texts, then writes every bus message, as JSON written once, to every client.
class EpollBroadcaster {
public:
    // The subscription is taken on the constructing thread, before run() starts, so it does not
    // depend on when the new thread gets going.
    EpollBroadcaster(const bus::ChannelSender& bus, std::uint16_t port) : rx_(bus.subscribe()) {
        // The listener must be non-blocking: accept_clients() calls accept4 until it fails, and a
        // blocking socket would hold the only thread there.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 128) != 0) {
            std::perror("broadcaster bind");
            std::exit(1);
        }
        // Started last, because run() uses listener_ at once. Clients may connect as soon as the
        // constructor returns; the kernel queues them until run() accepts them.
        thread_ = std::thread([this] { run(); });
    }
    // The join has to come before the descriptors are closed, since run() still uses them. The
    // notify is there to cut short the epoll wait, which would otherwise run to its 100 ms timeout
    // before stop_ is seen.
    ~EpollBroadcaster() {
        stop_ = true;
        rx_.wake_signal()->notify();
        thread_.join();
        for (int fd : clients_) ::close(fd);
        ::close(listener_);
    }

private:
    // Builds one unmasked text frame, as a server sends it. The length takes one byte below 126,
    // or a marker and two or eight bytes, high byte first: a payload of 300 bytes gives 126, 1,
    // 44, because 300 = 1 * 256 + 44.
    static std::string frame(std::string_view payload) {
        std::string f;
        // The final-fragment bit and the text opcode: each message is a single frame.
        f += static_cast<char>(0x81);
        const auto n = payload.size();
        if (n < 126) {
            f += static_cast<char>(n);
        } else if (n < 65536) {
            f += static_cast<char>(126);
            f += static_cast<char>(n >> 8);
            f += static_cast<char>(n & 0xff);
        } else {
            f += static_cast<char>(127);
            for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff);
        }
        f += payload;
        return f;
    }

    void run() {
        // main() finds this thread's CPU time by this name, so the two strings must stay equal.
        pthread_setname_np(pthread_self(), "broadcaster");
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener_;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, listener_, &ev);
        ev.data.fd = rx_.wake_fd();
        ::epoll_ctl(ep, EPOLL_CTL_ADD, rx_.wake_fd(), &ev);
        // More than 64 ready descriptors are no loss: the set is level-triggered, so the rest are
        // reported by the next wait.
        std::vector<epoll_event> events(64);
        while (!stop_) {
            // Empty the bus first: an empty receive arms the wake descriptor.
            for (;;) {
                auto got = rx_.try_recv();
                if (auto* m = std::get_if<bus::MessagePtr>(&got)) {
                    // Encoded and framed once, outside the client loop, so the cost per client is
                    // the send alone.
                    const auto out = frame(message::to_json(**m));
                    // MSG_DONTWAIT keeps a client with a full socket from holding up the others;
                    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                    // SIGPIPE that would end the process.
                    for (int fd : clients_) (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    continue;
                }
                // A lag report does not mean the bus is empty, so receiving goes on; a result that
                // is neither a message nor a lag leaves the loop.
                if (std::holds_alternative<bus::RecvLagged>(got)) continue;
                break;
            }
            // The timeout bounds how long a set stop_ can go unseen when no descriptor becomes
            // ready.
            const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (fd == listener_) {
                    accept_clients(ep);
                } else if (fd == rx_.wake_fd()) {
                    // The pending wake has to be read away, or level-triggered epoll would report
                    // the descriptor again at once and the loop would spin.
                    std::uint64_t counter;
                    (void)::read(fd, &counter, sizeof counter);
                } else {
                    // What remains is a client still in its handshake, since greet() takes a
                    // client out of the set once it is done.
                    greet(ep, fd);
                }
            }
        }
        ::close(ep);
    }

    void accept_clients(int ep) {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // With the queue empty the non-blocking accept fails, which is the normal way out.
            if (fd < 0) return;
            // Without this, small frames could be held back until earlier ones are acknowledged,
            // which would distort the latency.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The client joins only the epoll set here, not clients_: a bus frame written now
            // would arrive ahead of the upgrade answer.
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
    }

    // The upgrade request, then the start message; after that the client only listens.
    void greet(int ep, int fd) {
        // Called once for each readable step of the handshake. The first bytes tell the steps
        // apart: the upgrade request begins with "GET ", a WebSocket frame does not.
        char buf[4096];
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means the client closed, a negative value that the read failed; either way it never
        // reaches clients_.
        if (n <= 0) {
            ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            return;
        }
        if (std::string_view(buf, static_cast<std::size_t>(n)).starts_with("GET ")) {
            // The accept value is a constant, not computed from the request's key, so the client
            // must send the matching key or not check it.
            const std::string_view ok = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
            (void)::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
            return;
        }
        const auto init = frame(R"({"actor_id":"ws.00000000","kind":"init"})");
        (void)::send(fd, init.data(), init.size(), MSG_NOSIGNAL);
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        // From here on run() writes bus messages to this client. It was taken out of the epoll set
        // because nothing more is read from it.
        clients_.push_back(fd);
    }

    bus::ChannelReceiver rx_;
    int listener_ = -1;
    // Touched only by run()'s thread until the destructor has joined it, so it needs no lock.
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Connects all clients first, then starts one reader thread each and the status poller, publishes
// at 1 kHz on the calling thread, and computes the figures after every thread is joined. The
// sessions vector must not grow once the readers run, as they index into it.
Figures run_phase(std::uint16_t port, const bus::ChannelSender& bus, int clients, int messages, bool one_stalled,
                  bool poll_status = true) {
    std::vector<WsClient> sessions;
    for (int i = 0; i < clients + (one_stalled ? 1 : 0); ++i) {
        // The stalled client is the extra last one, at index clients. Readers are started for 0 to
        // clients - 1, so nobody reads from it after its handshake.
        auto c = WsClient::connect(port, one_stalled && i == clients ? 4096 : 0);
        if (!c) {
            std::fprintf(stderr, "connect failed\n");
            std::exit(1);
        }
        c->send_text(R"({"kind":"start","name":"bench","version":["0.1.0"]})");
        // Waiting for the answer completes the handshake before anything is published. The
        // broadcaster adds the client to its list right after sending it, on the thread that also
        // does the fan-out.
        c->read_text();
        sessions.push_back(std::move(*c));
    }
    // Differs from phase to phase, so readers skip messages of an earlier phase and whatever else
    // the server sends.
    const std::string marker = "bench-" + std::to_string(now_ns());
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < clients; ++i) {
        readers.emplace_back([&, i] {
            // Samples are gathered per thread and merged once at the end, so no lock is taken
            // while latencies are measured.
            std::vector<double> mine;
            mine.reserve(static_cast<std::size_t>(messages));
            for (;;) {
                // Five seconds without a message end the reader, so lost messages show as received
                // below expected instead of hanging the run.
                auto m = sessions[static_cast<std::size_t>(i)].read(5s);
                if (!m) break;
                // Taken before the payload is searched, so parsing is not counted as latency.
                const auto t = now_ns();
                const auto at = m->payload.find(marker);
                if (at == std::string::npos) continue;
                // The alert text is the marker, a colon and the send time, so the number starts
                // one character past the marker; stoll stops at the first character that is not a
                // digit.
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
    // Written by the poller alone and read only after it is joined.
    std::vector<double> status_ms;
    std::atomic<bool> publishing{true};
    std::thread poller([&] {
        // With poll_status false the loop never runs, which keeps status requests out of the CPU
        // figures; the broadcaster could not answer them either.
        while (publishing && poll_status) {
            const auto t0 = steady_clock::now();
            wrenfold::testing::get(port, "/api/status");
            status_ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
            std::this_thread::sleep_for(20ms);
        }
    });
    // Deadlines are absolute, so a late wake-up does not shift the later ones: after a 5 ms stall
    // the overdue messages go out back to back and the average rate holds.
    auto next = steady_clock::now();
    for (int n = 0; n < messages; ++n) {
        next += 1ms;
        std::this_thread::sleep_until(next);
        message::Alert alert{orvane::message::Severity::Warn, marker + ":" + std::to_string(now_ns())};
        bus.send(std::make_shared<const message::WrenfoldMessage>("bench", std::nullopt, message::WrenfoldEvent(alert)));
    }
    // Cleared before the readers are joined, so status requests stop with the publishing and do
    // not run on while readers wait out a timeout.
    publishing = false;
    for (auto& t : readers) t.join();
    poller.join();
    Figures f;
    f.received = latencies.size();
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
    // In place before the server starts, because report() counts lag warnings from these records.
    log::Capture capture;

    const auto dir = std::filesystem::temp_directory_path() / ("wrenfold-fanout-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto port = wrenfold::testing::free_port();
    config::WrenfoldConfig cfg;
    cfg.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(port)};
    // Saved first, since the system state is created from this path.
    state::store::save_to(dir / "config.toml", cfg);
    auto [system, writer] = state::SystemState::create(dir / "config.toml");
    auto [tx, rx] = bus::make_channel();
    actors::web::WebActor actor(*net::SocketAddr::parse("127.0.0.1:" + std::to_string(port)));
    bus::BusSender sender("webserver.0", tx, bus::make_shutdown_flag());
    // The loop below connects until it succeeds, so no phase begins before the server accepts.
    actor.start(system, sender, sender.subscribe());
    while (!wrenfold::testing::Socket::connect(port).valid()) std::this_thread::sleep_for(10ms);

    auto report = [&](const char* title, const Figures& f) {
        std::size_t lags = 0;
        for (const auto& r : capture.records())
            if (r.message.starts_with("ws: lagged") || r.message.starts_with("web state updater: lagged")) ++lags;
        std::printf("%s\n  received %zu of %zu; publish-to-receive median %.3f ms, p99 %.3f ms, max %.3f ms\n"
                    "  lag reports: %zu; GET /api/status p99 %.3f ms, max %.3f ms\n",
                    title, f.received, f.expected, f.median_ms, f.p99_ms, f.max_ms, lags, f.status_p99_ms,
                    f.status_max_ms);
        // Clearing makes each report count only the lags since the one before.
        capture.clear();
    };
    std::printf("%d clients, %d messages at 1 kHz\n", clients, messages);
    report("all clients reading:", run_phase(port, tx, clients, messages, false));
    report("plus one client that stopped reading:", run_phase(port, tx, clients, messages, true));

    // CPU per fan-out: the server's thread against the one-thread broadcaster, same load.
    const auto server_before = thread_cpu_ns("webserver.0");
    run_phase(port, tx, clients, messages, false, false);
    const auto server_ns = thread_cpu_ns("webserver.0") - server_before;
    const auto reference_port = wrenfold::testing::free_port();
    double reference_ns = 0;
    {
        EpollBroadcaster reference(tx, reference_port);
        const auto before = thread_cpu_ns("broadcaster");
        run_phase(reference_port, tx, clients, messages, false, false);
        // Read inside the scope, while the broadcaster's thread still exists; the closing brace
        // joins it.
        reference_ns = static_cast<double>(thread_cpu_ns("broadcaster") - before);
    }
    // One unit is one message to one client: 50 clients and 5000 messages make 250,000, so 1 s of
    // CPU time would print as 4 us.
    const double writes = static_cast<double>(clients) * messages;
    std::printf("fan-out CPU: web server %.2f us per message and client, one-thread epoll broadcaster %.2f us; "
                "ratio %.2f\n",
                static_cast<double>(server_ns) / writes / 1e3, reference_ns / writes / 1e3,
                static_cast<double>(server_ns) / reference_ns);
    actor.stop();
    std::this_thread::sleep_for(200ms);
    std::filesystem::remove_all(dir);
    return 0;
}
