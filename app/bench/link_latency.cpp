// Shot latency through the whole program, and its idle CPU while both links are connected.
//
// Runs the real `wrenfold --headless` with an Open Connect server and a GSPro link pointed at
// a fake simulator in this process. An Open Connect client sends shots one at a time, each
// after a short idle gap; the latency of a shot is the time from the client's last byte
// being handed to the kernel to the fake simulator reading the first byte of the shot
// message. Then both peers stay connected and silent while the program's CPU time and
// wake-ups (context switches) are read from /proc.
//
// The same client and simulator then go through a bare relay (one forked process, one poll
// loop: read from the client, write to the simulator, answer the client) for the ratios.
//
//   link_latency [--shots N] [--idle-seconds S] [--binary PATH]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/src/runtime/net/tcp.hpp"
#include "testing/ports.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace net = wrenfold::net;
namespace api = wrenfold::open_connect::api;

[[noreturn]] void fail(const std::string& why) {
    fmt::print(stderr, "link_latency: {}\n", why);
    std::exit(1);
}

net::SocketAddr loopback_any() { return *net::SocketAddr::parse("127.0.0.1:0"); }

// Reads whatever is there within `timeout`; the time the first byte was seen.
std::optional<Clock::time_point> read_some(net::TcpStream& s, std::string& into, std::chrono::milliseconds timeout) {
    std::array<net::ReadWait, 1> waits{net::ReadWait{s.native_handle()}};
    auto ready = net::wait_readable(waits, timeout);
    if (!ready || !*ready) return std::nullopt;
    const auto at = Clock::now();
    char chunk[65536];
    auto n = s.read_available(chunk);
    if (!n || *n == 0) fail("a peer closed the connection");
    into.append(chunk, *n);
    return at;
}

// Takes the complete objects off the front of `buffer`.
std::vector<std::string> take_objects(std::string& buffer) {
    std::vector<std::string> out;
    for (;;) {
        std::size_t end = 0;
        if (api::first_value_extent(buffer, end) != api::ValueExtent::Complete) return out;
        out.push_back(buffer.substr(0, end));
        buffer.erase(0, end);
    }
}

bool is_heartbeat(const std::string& text) {
    auto m = json::from_text<api::GsProMessage>(text);
    return m && m->shot_data_options.is_heart_beat;
}

std::string shot_json(std::uint32_t number) {
    return fmt::format(
        R"({{"DeviceID":"Bench LM","Units":"Yards","ShotNumber":{},"APIversion":"1",)"
        R"("BallData":{{"Speed":148.5,"SpinAxis":-3.2,"TotalSpin":2900,"BackSpin":2890,"SideSpin":-160,"HLA":1.1,"VLA":11.8,"CarryDistance":242.0}},)"
        R"("ClubData":{{"Speed":102.0,"AngleOfAttack":-1.5,"FaceToTarget":0.4,"Lie":0,"Loft":13.2,"Path":1.2,"SpeedAtImpact":101.0,)"
        R"("VerticalFaceImpact":1.0,"HorizontalFaceImpact":-2.0,"ClosureRate":0}},)"
        R"("ShotDataOptions":{{"ContainsBallData":true,"ContainsClubData":true,"LaunchMonitorIsReady":true,)"
        R"("LaunchMonitorBallDetected":true,"IsHeartBeat":false}}}})",
        number);
}

// CPU time of each thread of the process by thread name, in nanoseconds.
std::map<std::string, std::uint64_t> cpu_ns(pid_t pid) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid))) {
        std::ifstream stat(task.path() / "schedstat");
        std::ifstream comm(task.path() / "comm");
        std::uint64_t on_cpu = 0;
        std::string name;
        if (stat >> on_cpu && std::getline(comm, name)) out[name] += on_cpu;
    }
    return out;
}

std::uint64_t total(const std::map<std::string, std::uint64_t>& by_thread) {
    std::uint64_t sum = 0;
    for (const auto& [name, ns] : by_thread) sum += ns;
    return sum;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Context switches (voluntary and not) of every thread of the process: each is a wake-up.
std::uint64_t switches(pid_t pid) {
    std::uint64_t sum = 0;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid))) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sum += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return sum;
}

struct Run {
    std::vector<double> latencies_ms;
    double cpu_us_per_shot = 0;
    std::map<std::string, double> thread_us_per_shot;
};

// Sends the shots one at a time and times each from the client's last byte to the
// simulator's first; `pid`'s CPU over the shots is divided among them.
Run drive(net::TcpStream& client, net::TcpStream& sim, pid_t pid, int shots) {
    std::string sim_buffer, client_buffer;
    std::mt19937 gaps(12345);
    std::uniform_int_distribution<int> gap_ms(5, 15);
    Run run;
    const int warm_up = 20;
    std::map<std::string, std::uint64_t> cpu_start;
    for (int i = 1; i <= shots + warm_up; ++i) {
        if (i == warm_up + 1) cpu_start = cpu_ns(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(gaps)));
        // Whatever came in meanwhile (heartbeats) is not part of the next sample.
        while (read_some(sim, sim_buffer, 0ms)) {
        }
        take_objects(sim_buffer);
        if (!sim_buffer.empty()) fail("half an object at the simulator");

        const auto text = shot_json(static_cast<std::uint32_t>(i));
        if (!client.write_all(text, 5000ms)) fail("client write failed");
        const auto sent = Clock::now();

        std::optional<double> sample;
        bool first_chunk = true;
        bool got_shot = false;
        while (!got_shot) {
            auto at = read_some(sim, sim_buffer, 5000ms);
            if (!at) fail(fmt::format("shot {} never reached the simulator", i));
            const auto first_read = *at;
            for (const auto& object : take_objects(sim_buffer)) {
                if (is_heartbeat(object)) {
                    first_chunk = false;  // a heartbeat came first: this sample does not count
                    continue;
                }
                got_shot = true;
                if (first_chunk) sample = std::chrono::duration<double, std::milli>(first_read - sent).count();
            }
        }
        if (sample && i > warm_up) run.latencies_ms.push_back(*sample);

        // The client's reply, so that shots never overlap.
        while (take_objects(client_buffer).empty())
            if (!read_some(client, client_buffer, 5000ms)) fail("no reply to the client");
    }

    const auto cpu_end = cpu_ns(pid);
    run.cpu_us_per_shot = static_cast<double>(total(cpu_end) - total(cpu_start)) / 1000.0 / shots;
    for (const auto& [name, ns] : cpu_end) {
        const auto before = cpu_start.count(name) ? cpu_start.at(name) : 0;
        run.thread_us_per_shot[name] = static_cast<double>(ns - before) / 1000.0 / shots;
    }
    return run;
}

// The bare relay, in a child process: dials `simulator` (as the program's link does before
// any client comes), accepts one client on `listener`, and forwards what the client sends,
// answering each read.
pid_t start_relay(int listener, const net::SocketAddr& simulator) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int s = ::socket(simulator.family(), SOCK_STREAM, 0);
    if (s < 0 || ::connect(s, simulator.get(), simulator.length) != 0) _exit(1);
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) _exit(1);
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static const char reply[] = R"({"Code":200,"Message":"Shot received"})";
    char buf[65536];
    for (;;) {
        pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[0].revents) {
            const auto n = ::read(c, buf, sizeof buf);
            if (n <= 0) _exit(0);
            for (ssize_t off = 0; off < n;) {
                const auto w = ::write(s, buf + off, static_cast<std::size_t>(n - off));
                if (w <= 0) _exit(1);
                off += w;
            }
            if (::write(c, reply, sizeof reply - 1) <= 0) _exit(1);
        }
        if (p[1].revents && ::read(s, buf, sizeof buf) <= 0) _exit(0);
    }
}

void print_run(std::string_view what, const Run& run) {
    fmt::print("{}: {} shots, median {:.3f} ms, p90 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms, CPU {:.1f} us/shot\n",
               what, run.latencies_ms.size(), percentile(run.latencies_ms, 0.5), percentile(run.latencies_ms, 0.9),
               percentile(run.latencies_ms, 0.99), percentile(run.latencies_ms, 1.0), run.cpu_us_per_shot);
    if (run.thread_us_per_shot.size() > 1)
        for (const auto& [name, us] : run.thread_us_per_shot) fmt::print("    thread {:<16} {:.1f} us/shot\n", name, us);
}

}  // namespace

int main(int argc, char** argv) {
    int shots = 1000;
    int idle_seconds = 30;
    std::string binary = WRENFOLD_BINARY;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--shots") shots = std::atoi(argv[i + 1]);
        else if (flag == "--idle-seconds") idle_seconds = std::atoi(argv[i + 1]);
        else if (flag == "--binary") binary = argv[i + 1];
        else fail("unknown option " + flag);
    }

    auto simulator = net::TcpListener::bind(loopback_any());
    if (!simulator) fail("cannot listen: " + simulator.error().text());
    const auto simulator_address = *simulator->local_addr();
    const auto server_address =
        *net::SocketAddr::parse("127.0.0.1:" + std::to_string(wrenfold::testing::free_port()));

    std::random_device rd;
    const auto dir = fs::temp_directory_path() / fmt::format("wrenfold-link-latency-{}", rd());
    fs::create_directories(dir);
    wrenfold::config::WrenfoldConfig config;
    config.openconnect_server.emplace("0",
                                      wrenfold::config::OpenConnectServerSection{"OC", server_address.to_string()});
    wrenfold::config::GsProSection gspro;
    gspro.name = "GSPro";
    gspro.address = simulator_address.to_string();
    config.gspro.emplace("0", gspro);
    std::ofstream(dir / "config.toml") << wrenfold::config::to_toml(config);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto log_path = dir / "wrenfold.log";
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args{binary, "--headless", "--config", (dir / "config.toml").string()};
    std::vector<char*> spawn_argv;
    for (auto& a : args) spawn_argv.push_back(a.data());
    spawn_argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, spawn_argv[0], &actions, nullptr, spawn_argv.data(), environ) != 0)
        fail("cannot start " + binary);
    posix_spawn_file_actions_destroy(&actions);

    std::array<net::ReadWait, 1> accept_wait{net::ReadWait{simulator->native_handle()}};
    if (auto r = net::wait_readable(accept_wait, 10000ms); !r || !*r) fail("the GSPro link never dialled");
    auto link = simulator->accept();
    if (!link) fail("accept failed");
    net::TcpStream& sim = link->first;

    std::optional<net::TcpStream> client;
    const auto deadline = Clock::now() + 10s;
    while (!client && Clock::now() < deadline) {
        if (auto s = net::TcpStream::connect(server_address, 1000ms)) client.emplace(std::move(*s));
        else std::this_thread::sleep_for(20ms);
    }
    if (!client) fail("the Open Connect server never listened");
    (void)client->set_nodelay(true);

    const Run program = drive(*client, sim, pid, shots);
    std::string sim_buffer;

    // Idle: both peers connected and silent; the simulator still takes heartbeats.
    std::this_thread::sleep_for(1s);
    const auto cpu_before = cpu_ns(pid);
    const auto switches_before = switches(pid);
    const auto idle_start = Clock::now();
    while (Clock::now() - idle_start < std::chrono::seconds(idle_seconds)) {
        read_some(sim, sim_buffer, 500ms);
        take_objects(sim_buffer);
    }
    const auto cpu_after = cpu_ns(pid);
    const auto idle_switches = switches(pid) - switches_before;
    const double idle_wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - idle_start).count();
    const double idle_pct = 100.0 * static_cast<double>(total(cpu_after) - total(cpu_before)) / idle_wall_ns;

    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(dir);

    // The bare relay between the same two kinds of peer.
    auto relay_listener = net::TcpListener::bind(loopback_any());
    if (!relay_listener) fail("cannot listen for the relay");
    const auto relay_address = *relay_listener->local_addr();
    const pid_t relay = start_relay(relay_listener->native_handle(), simulator_address);
    { auto parents_copy = std::move(*relay_listener); }  // the child holds it
    if (auto r = net::wait_readable(accept_wait, 10000ms); !r || !*r) fail("the relay never dialled");
    auto relay_link = simulator->accept();
    if (!relay_link) fail("accept failed");
    auto relay_client = net::TcpStream::connect(relay_address, 5000ms);
    if (!relay_client) fail("cannot reach the relay");
    (void)relay_client->set_nodelay(true);
    (void)relay_link->first.set_nodelay(true);
    const Run bare = drive(*relay_client, relay_link->first, relay, shots);
    kill(relay, SIGTERM);
    waitpid(relay, nullptr, 0);

    if (program.latencies_ms.empty() || bare.latencies_ms.empty()) fail("no samples");
    fmt::print("client last byte -> simulator first byte (samples where a heartbeat came first are left out)\n");
    print_run("  wrenfold  ", program);
    print_run("  bare relay", bare);
    fmt::print("  ratio: median {:.2f}x, p99 {:.2f}x, CPU {:.2f}x\n",
               percentile(program.latencies_ms, 0.5) / percentile(bare.latencies_ms, 0.5),
               percentile(program.latencies_ms, 0.99) / percentile(bare.latencies_ms, 0.99),
               program.cpu_us_per_shot / bare.cpu_us_per_shot);
    fmt::print("idle CPU of the whole program over {} s while connected: {:.4f} % of one core, {:.2f} wake-ups/s\n",
               idle_seconds, idle_pct, static_cast<double>(idle_switches) * 1e9 / idle_wall_ns);
    for (const auto& [name, ns] : cpu_after) {
        const auto before = cpu_before.count(name) ? cpu_before.at(name) : 0;
        fmt::print("  thread {:<16} {:.4f} %\n", name, 100.0 * static_cast<double>(ns - before) / idle_wall_ns);
    }
    fmt::print("program exit status: {}\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
