// The Mevo actor against the loopback device simulator, in one process. Prints:
//  - shot latency: from the device writing a shot's last frame ("IDLE") to `shot_finished`
//    read from the bus by another thread, median and 99th percentile;
//  - idle cost: the CPU time of the actor's thread while armed and idle (keepalives every
//    3 s), as a share of one core.
//
// Usage: mevo_session [shots] [idle seconds]   (defaults 300 and 20)

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bench/thread_cpu.hpp"
#include "app/src/actors/mevo/actor.hpp"
#include "app/src/runtime/logging.hpp"
#include "kestrum/tests/support/simulator.hpp"

namespace {

using namespace std::chrono_literals;
using wrenfold::bench::thread_cpu_ns;
using namespace wrenfold;
using Clock = std::chrono::steady_clock;

// The next message of kind E from the actor, or none within `timeout`.
template <class E>
bool wait_for(bus::BusReceiver& receiver, std::chrono::milliseconds timeout, bool (*match)(const E&) = nullptr) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto polled = receiver.poll();
        if (const auto* m = polled.message()) {
            const auto* e = std::get_if<E>(&m->event);
            if (m->actor == "mevo.0" && e && (!match || match(*e))) return true;
            continue;
        }
        if (polled.is_shutdown() || Clock::now() >= deadline) return false;
        receiver.wait(deadline - Clock::now());
    }
}

bool is_ready(const message::DeviceTelemetry& t) {
    return t.telemetry && t.telemetry->count("ready") && t.telemetry->at("ready") == "true";
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int shots = argc > 1 ? std::atoi(argv[1]) : 300;
    const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    log::set_filter("wrenfold=warn");

    kestrum::test::MevoSimulator device;
    auto [channel, keep] = bus::make_channel();
    auto flag = bus::make_shutdown_flag();
    bus::BusSender sender("mevo.0", channel, flag);
    auto actor_receiver = sender.subscribe();
    bus::BusReceiver observer(channel.subscribe(), bus::make_shutdown_flag());
    const auto address = *net::SocketAddr::parse("127.0.0.1:" + std::to_string(device.port()));
    actors::mevo::MevoActor actor(address, {}, config::ShotDetectionMode::Full);
    actor.start(nullptr, sender, std::move(actor_receiver));

    if (!wait_for<message::DeviceTelemetry>(observer, 10s, is_ready)) {
        std::fprintf(stderr, "mevo_session: the session did not arm\n");
        return 1;
    }

    std::vector<double> latency_us;
    for (int i = 0; i < shots; ++i) {
        // Everything but the closing "IDLE"; the club result is the last the actor publishes.
        device.send_shot({.idle = false});
        if (!wait_for<message::ClubPath>(observer, 10s)) {
            std::fprintf(stderr, "mevo_session: shot %d lost\n", i + 1);
            return 1;
        }
        std::this_thread::sleep_for(2ms);  // the trailing frames have arrived too
        const auto sent = Clock::now();
        device.send(kestrum::BusAddr::Dsp, 0xE5, kestrum::test::MevoSimulator::shot_text("IDLE"));
        if (!wait_for<message::ShotFinished>(observer, 10s)) {
            std::fprintf(stderr, "mevo_session: shot %d never finished\n", i + 1);
            return 1;
        }
        latency_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (!wait_for<message::DeviceTelemetry>(observer, 10s, is_ready)) return 1;
    }
    std::printf("shot latency, last device frame -> shot_finished on the bus, %d shots:\n", shots);
    std::printf("  median %.0f us, p99 %.0f us, max %.0f us\n", percentile(latency_us, 0.5),
                percentile(latency_us, 0.99), percentile(latency_us, 1.0));

    const auto before = thread_cpu_ns("device:mevo.0");
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const auto used = thread_cpu_ns("device:mevo.0") - before;
    flag->set();
    actor.join_until(Clock::now() + 5s);
    std::printf("idle armed session over %.1f s: device:mevo.0 %.4f %% of one core (%.0f us CPU)\n", wall,
                100.0 * static_cast<double>(used) / 1e9 / wall, static_cast<double>(used) / 1e3);
    return 0;
}
