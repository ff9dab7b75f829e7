/*
 * Holds the link's settings and packs them into the function its thread runs. The routing exists
 * twice: routing_ is the actor's own copy, live_ the one shared with the running thread, so a
 * change must write both, as adopt() does. A link with another address cannot be adopted;
 * hand_over_to() gives it this link's Succession instead, and must come before the successor's
 * body(), which copies inheritance_.
 */
#include "app/src/actors/gspro/actor.hpp"

#include <utility>

#include "app/src/actors/gspro/link.hpp"
#include "app/src/actors/gspro/live_route.hpp"
#include "app/src/actors/gspro/succession.hpp"
#include "app/src/actors/gspro/self_link.hpp"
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
    // A routed monitor decides alone: with chipping routed to "a" and only "b" ready, Chipping
    // gives false, while a mode without a routed monitor gives true.
    if (const auto& routed = routing.monitor_for(mode)) {
        const auto it = table.find(*routed);
        return it != table.end() && it->second;
    }
    for (const auto& [id, ready] : table)
        if (ready) return true;
    return false;
}

GsProActor::GsProActor(GsProRouting routing, net::SocketAddr address, GsProTimings timings,
                       std::vector<RoutingProblem> routing_problems)
    : routing_(std::move(routing)),
      address_(address),
      timings_(timings),
      routing_problems_(std::move(routing_problems)),
      live_(std::make_shared<LiveRoute>(Route{routing_, routing_problems_})),
      legacy_(std::make_shared<Succession>()) {}

bool GsProActor::adopt(Actor& fresh) {
    auto* next = dynamic_cast<GsProActor*>(&fresh);
    // Checked before anything is assigned, so a refused adoption leaves this link unchanged.
    if (!next || !(next->address_ == address_)) return false;
    routing_ = next->routing_;
    routing_problems_ = next->routing_problems_;
    live_->set(Route{routing_, routing_problems_});
    return true;
}

bool GsProActor::hand_over_to(Actor& successor) {
    auto* next = dynamic_cast<GsProActor*>(&successor);
    if (!next) return false;
    legacy_->expect();
    next->inheritance_ = legacy_;
    return true;
}

ThreadBody GsProActor::body(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                            bus::BusReceiver receiver) {
    // The link works from the bus, and reads the configuration only to tell whether its
    // target is one of this program's own Open Connect servers.
    OwnListeners own;
    // Without a state, own stays an empty function.
    if (state) own = [state = std::move(state)] { return configured_listeners(state->config().snapshot()); };
    // Captures copies and shared pointers, not this, so the thread does not reach back into the
    // actor. The inheritance may be null, when there was no predecessor.
    return [address = address_, timings = timings_, live = live_, legacy = legacy_, inheritance = inheritance_,
            own = std::move(own), sender = std::move(sender), receiver = std::move(receiver)]() mutable {
        run(address, *live, timings, own, sender, receiver, inheritance.get(), *legacy);
    };
}

}  // namespace wrenfold::actors::gspro
