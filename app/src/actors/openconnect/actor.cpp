/*
 * Builds the server's thread body, which copies the address and timings, gives up its bus receiver
 * and then serves until run returns.
 */
#include "app/src/actors/openconnect/actor.hpp"

#include <string>
#include <utility>

#include "app/src/actors/openconnect/server.hpp"
#include "app/src/runtime/state/mod.hpp"

namespace wrenfold::actors::openconnect {

OpenConnectServerActor::OpenConnectServerActor(net::SocketAddr bind, OpenConnectTimings timings)
    : bind_(bind), timings_(timings) {}

ThreadBody OpenConnectServerActor::body(std::shared_ptr<state::SystemState>, bus::BusSender sender,
                                        bus::BusReceiver receiver) {
    return [bind = bind_, timings = timings_, sender = std::move(sender), receiver = std::move(receiver)]() mutable {
        // Read by nobody, the receiver would only cost every message a wake-up check.
        { bus::BusReceiver unread = std::move(receiver); }
        // Gets the sender by reference from the closure, which therefore has to live until the
        // server has ended.
        run(bind, timings, sender);
    };
}

}  // namespace wrenfold::actors::openconnect
