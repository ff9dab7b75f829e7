/*
 * Runs the Open Connect server on a thread of its own: the constructor only stores the settings,
 * and start hands copies of them, with the bus ends, to run.
 */
#include "app/src/actors/openconnect/mod.hpp"

#include <string>
#include <utility>

#include "app/src/actors/openconnect/server.hpp"
#include "app/src/runtime/actors/thread.hpp"
#include "app/src/runtime/state/mod.hpp"

namespace wrenfold::actors::openconnect {

OpenConnectServerActor::OpenConnectServerActor(net::SocketAddr bind, OpenConnectTimings timings)
    : bind_(bind), timings_(timings) {}

void OpenConnectServerActor::start(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                                   bus::BusReceiver receiver) {
    state.reset();  // the server needs only its bus ends
    // Built before the capture below moves sender away, since the name needs its actor id.
    auto name = "device:" + sender.actor_id();
    spawn_or_fail(
        std::move(name),
        [bind = bind_, timings = timings_, sender = std::move(sender), receiver = std::move(receiver)]() mutable {
            run(bind, timings, sender, receiver);
        },
        "failed to spawn openconnect thread");
}

}  // namespace wrenfold::actors::openconnect
