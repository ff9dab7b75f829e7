/*
 * Decides whether the monitor behind a shot mode is ready, and launches the GSPro link on its own
 * thread. The readiness test first asks the routing for the mode's monitor and falls back on the
 * whole table when none is set. Starting copies routing, address and timings into the thread body,
 * so the running link shares none of them with the actor object.
 */
#include "app/src/actors/gspro/mod.hpp"

#include <utility>

#include "app/src/actors/gspro/link.hpp"
#include "app/src/runtime/actors/thread.hpp"
#include "app/src/runtime/state/mod.hpp"

namespace wrenfold::actors::gspro {

const std::optional<std::string>& GsProRouting::monitor_for(config::ShotDetectionMode mode) const {
    switch (mode) {
        case config::ShotDetectionMode::Putting: return putting_monitor;
        case config::ShotDetectionMode::Chipping: return chipping_monitor;
        case config::ShotDetectionMode::Full: break;
    }
    return full_monitor;
}

bool readiness(const GsProRouting& routing, config::ShotDetectionMode mode, const ReadinessTable& table) {
    if (const auto& routed = routing.monitor_for(mode)) {
        const auto it = table.find(*routed);
        // A routed monitor that is absent from the table counts as not ready, even when another
        // monitor is ready.
        return it != table.end() && it->second;
    }
    for (const auto& [id, ready] : table)
        if (ready) return true;
    return false;
}

GsProActor::GsProActor(GsProRouting routing, net::SocketAddr address, GsProTimings timings)
    : routing_(std::move(routing)), address_(address), timings_(timings) {}

void GsProActor::start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) {
    state.reset();  // the link works from the bus alone
    // Built before the captures below move the sender away.
    auto name = "gspro:" + sender.actor_id();
    spawn_or_fail(
        std::move(name),
        [routing = routing_, address = address_, timings = timings_, sender = std::move(sender),
         receiver = std::move(receiver)]() mutable { run(address, routing, timings, sender, receiver); },
        "failed to spawn gspro thread");
}

}  // namespace wrenfold::actors::gspro
