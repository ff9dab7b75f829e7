#pragma once
// The server task: builds the web state, starts the state updater and the status ticker,
// binds (retrying), serves HTTP and WebSocket connections, and shuts down gracefully when
// the signal completes. Runs on a runtime of its own, on the calling thread and a few
// workers; returns once the runtime is gone.

#include <memory>
#include <string>

#include "app/src/actors/web/options.hpp"
#include "app/src/actors/web/shutdown.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::state {
class SystemState;
}

namespace wrenfold::actors::web {

struct ServerInputs {
    std::string actor_id;
    net::SocketAddr bind;
    std::shared_ptr<state::SystemState> system_state;
    bus::ChannelSender bus;
    WebOptions options;
    // What the running actors have reported (none when started outside the registry), and
    // this server's stop flag, which its own reports carry.
    std::shared_ptr<bus::ActorReports> reports = nullptr;
    bus::SharedShutdownFlag flag = nullptr;
};

// Blocks until the server has shut down.
void run(ServerInputs inputs, ShutdownReceiver shutdown);

}  // namespace wrenfold::actors::web
