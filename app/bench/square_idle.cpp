// Idle cost of a connected Square session: the actor and its Bluetooth link serving a
// scripted Omni (fake Bluetooth world) that answers heartbeats and never shoots. Prints the
// CPU time of the actor's thread and of the link's threads as a share of one core.
//
// Usage: square_idle [seconds]   (default 20)

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/src/actors/square/actor.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/bench/thread_cpu.hpp"
#include "ble/src/fake/central.hpp"
#include "quindle/tests/omni.hpp"

using wrenfold::bench::thread_cpu_ns;

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    using namespace wrenfold;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    log::set_filter("wrenfold=warn");

    auto world = std::make_shared<ble::fake::World>();
    world->add_adapter({.id = "hci0"});
    quindle::testing::Omni omni(world);
    const quindle::transport::BackendFactory backend =
        [world]() -> ble::Result<std::shared_ptr<ble::Manager>> { return ble::fake::make_manager(world); };

    auto [channel, keep] = bus::make_channel();
    auto flag = bus::make_shutdown_flag();
    bus::BusSender sender("square.0", channel, flag);
    auto receiver = sender.subscribe();
    actors::square::SquareActor actor({}, actors::square::ble_connector(backend));
    actor.start(nullptr, sender, std::move(receiver));

    std::this_thread::sleep_for(3s);  // connected and armed
    if (omni.commands().size() < 4) {
        std::fprintf(stderr, "square_idle: the session did not start\n");
        return 1;
    }
    const auto before = thread_cpu_ns();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto after = thread_cpu_ns();
    flag->set();
    actor.join_until(std::chrono::steady_clock::now() + 5s);

    std::printf("idle connected Square session over %.1f s (share of one core):\n", wall);
    for (const auto& name : {std::string("device:square.0"), std::string("quindle-ble")}) {
        const long long ns = after.count(name) ? after.at(name) - (before.count(name) ? before.at(name) : 0) : 0;
        std::printf("  %-16s %.3f %%\n", name.c_str(), 100.0 * static_cast<double>(ns) / 1e9 / wall);
    }
    std::printf("  (commands written: %zu)\n", omni.commands().size());
    std::this_thread::sleep_for(200ms);
    return 0;
}
