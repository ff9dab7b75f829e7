#pragma once
// The server task: builds the web state, starts the state updater and the status ticker,
// binds (retrying), serves HTTP and WebSocket connections, and shuts down gracefully when
// the signal completes. Everything runs on one io_context on the calling thread; returns
// once it is gone.

#include <memory>
#include <string>

#include "app/src/actors/web/release.hpp"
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
    // Reaches Answering once the server, told to stop, has only requests left that wait for
    // a configuration outcome.
    std::shared_ptr<Release> release = nullptr;
};

// Blocks until the server has shut down.
void run(ServerInputs inputs, ShutdownReceiver shutdown);

}  // namespace wrenfold::actors::web
