// Idle cost of a connected R10 session: the actor and its Bluetooth link serving a scripted
// R10 (fake Bluetooth world) that is armed and never shoots. Prints the CPU time of each
// thread name as a share of one core (the link's worker is unnamed, so it carries the name of
// the actor's thread that started it).
//
// Usage: r10_idle [seconds]   (default 20)

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/src/actors/r10/actor.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/bench/thread_cpu.hpp"
#include "ble/src/fake/central.hpp"
#include "palvory/tests/r10_peripheral.hpp"

using wrenfold::bench::thread_cpu_ns;

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    using namespace wrenfold;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    log::set_filter("wrenfold=warn");

    auto world = std::make_shared<ble::fake::World>();
    world->add_adapter({.id = "hci0"});
    palvory::test::R10Peripheral r10(world);
    palvory::transport::LinkSettings link;
    link.scan_time = 500ms;
    link.progress = [](const std::string&) {};
    auto connector = actors::r10::ble_connector(
        [world]() -> ble::Result<std::shared_ptr<ble::Manager>> { return ble::fake::make_manager(world); }, link);

    auto [channel, keep] = bus::make_channel();
    auto flag = bus::make_shutdown_flag();
    bus::BusSender sender("r10.0", channel, flag);
    auto receiver = sender.subscribe();
    actors::r10::R10Actor actor(10.0f, config::ShotDetectionMode::Full, connector);
    actor.start(nullptr, sender, std::move(receiver));

    std::this_thread::sleep_for(3s);  // connected and armed
    if (r10.shot_configs().empty()) {
        std::fprintf(stderr, "r10_idle: the session did not start\n");
        return 1;
    }
    const auto before = thread_cpu_ns();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto after = thread_cpu_ns();
    flag->set();
    actor.join_until(std::chrono::steady_clock::now() + 5s);

    std::printf("idle connected R10 session over %.1f s (share of one core):\n", wall);
    for (const auto& [name, ns] : after) {
        const long long spent = ns - (before.count(name) ? before.at(name) : 0);
        std::printf("  %-16s %.3f %%\n", name.c_str(), 100.0 * static_cast<double>(spent) / 1e9 / wall);
    }
    std::this_thread::sleep_for(200ms);
    return 0;
}
