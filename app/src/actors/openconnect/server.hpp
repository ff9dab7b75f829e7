#pragma once
// The Open Connect server's thread: bind, accept one client at a time, serve it.

#include "app/src/actors/openconnect/mod.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "app/src/runtime/net/tcp.hpp"

namespace wrenfold::actors::openconnect {

// The thread body; returns once the actor is stopped.
void run(const net::SocketAddr& bind, const OpenConnectTimings& timings, const bus::BusSender& sender,
         bus::BusReceiver& receiver);

// Serves one client until it leaves, misbehaves or the actor is stopped; closes the stream.
void serve(net::TcpStream stream, const net::SocketAddr& peer, const OpenConnectTimings& timings,
           const bus::BusSender& sender, bus::BusReceiver& receiver);

}  // namespace wrenfold::actors::openconnect
