#pragma once
// The Open Connect server's thread: bind, accept one client at a time, serve it.

#include "app/src/actors/openconnect/actor.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::actors::openconnect {

// The thread body; returns once the sender's shutdown flag is set.
void run(const net::SocketAddr& bind, const OpenConnectTimings& timings, const bus::BusSender& sender);

}  // namespace wrenfold::actors::openconnect
