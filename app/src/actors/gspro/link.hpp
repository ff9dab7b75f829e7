#pragma once
// The GSPro link's thread: connections to GSPro, retried with a growing wait, until the
// actor is stopped. The Open Connect client decides what to write; this owns the socket,
// the bus and the waiting.

#include <string>

#include "app/src/actors/gspro/actor.hpp"
#include "app/src/actors/gspro/live_route.hpp"
#include "app/src/actors/gspro/succession.hpp"
#include "app/src/actors/gspro/self_link.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "app/src/runtime/net/tcp.hpp"

namespace wrenfold::actors::gspro {

// The thread body; returns only once the actor is stopped. It never dials `address` while that
// is one of `own_listeners` (none when empty). It goes by `live`'s routing, changed where it
// runs; each routing problem is warned of once and stands as an alert while it lasts. It takes
// over from the link `inheritance` names, when there is one, and leaves what it holds to
// `legacy`'s successor, if one comes.
void run(const net::SocketAddr& address, LiveRoute& live, const GsProTimings& timings,
         const OwnListeners& own_listeners, const bus::BusSender& sender, bus::BusReceiver& receiver,
         Succession* inheritance, Succession& legacy);

}  // namespace wrenfold::actors::gspro
