#pragma once
// The web server actor: the HTTP API, the /vnp WebSocket and the dashboard's data, served on
// a thread named by the actor id with a runtime of its own. It never polls the bus pair it is
// handed: its tasks subscribe to the channel themselves, and it stops only through stop()
// (or its destruction).

#include <memory>
#include <mutex>
#include <optional>

#include "app/src/runtime/actors/actor.hpp"
#include "app/src/actors/web/options.hpp"
#include "app/src/actors/web/shutdown.hpp"
#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::actors::web {

class WebActor : public Actor {
public:
    explicit WebActor(net::SocketAddr bind, WebOptions options = {});

    // Starts the server thread; a server started earlier by this object is told to stop.
    // Throws FatalError "failed to spawn webserver thread: ..." when no thread can be created.
    void start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) override;
    // Tells the server to shut down gracefully and returns at once.
    void stop() override;
    // True when the section under the id's key is gone or binds elsewhere.

    const net::SocketAddr& bind() const { return bind_; }

private:
    net::SocketAddr bind_;
    WebOptions options_;
    std::mutex mutex_;
    std::optional<ShutdownSender> shutdown_;  // destroyed with the actor: that stops the server too
};

}  // namespace wrenfold::actors::web
