#pragma once
// The GSPro link's thread: connections to GSPro, retried with a growing wait, until the
// actor is stopped. The Open Connect client decides what to write; this owns the socket,
// the bus and the waiting.

#include <string>

#include "app/src/actors/gspro/actor.hpp"
#include "app/src/actors/gspro/self_link.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "app/src/runtime/net/tcp.hpp"

namespace wrenfold::actors::gspro {

// The thread body; returns only once the actor is stopped. It never dials `address` while that
// is one of `own_listeners` (none when empty). Each of `routing_problems` is warned of once
// and stands as an alert while the link runs.
void run(const net::SocketAddr& address, const GsProRouting& routing, const GsProTimings& timings,
         const OwnListeners& own_listeners, const bus::BusSender& sender, bus::BusReceiver& receiver,
         const std::vector<RoutingProblem>& routing_problems = {});

// "shot #3 may not have reached GSPro", "shots #3, #4 may not have reached GSPro".
std::string unanswered_text(const std::vector<std::uint32_t>& shot_numbers);

}  // namespace wrenfold::actors::gspro
