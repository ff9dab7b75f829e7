#pragma once
// The web server actor: the HTTP API, the /vnp WebSocket and the dashboard's data, served on
// a thread named by the actor id, which runs one io_context. It never polls the bus pair it
// is handed: its tasks subscribe to the channel themselves and wait on the receivers' wake
// descriptors; it stops only through stop() (or its destruction).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "app/src/actors/web/options.hpp"
#include "app/src/actors/web/release.hpp"
#include "app/src/actors/web/shutdown.hpp"
#include "app/src/runtime/actors/actor.hpp"
#include "app/src/runtime/actors/actor_thread.hpp"
#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::actors::web {

class WebActor : public Actor {
public:
    explicit WebActor(net::SocketAddr bind, WebOptions options = {});
    // Stops the server and joins its thread within the thread's default bound.
    ~WebActor() override;

    // Starts the server thread; a server started earlier by this object is stopped and joined
    // first. Throws FatalError "failed to spawn webserver thread: ..." when no thread can be
    // created.
    void start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) override;
    // Tells the server to shut down gracefully and returns at once.
    void stop() override;
    // Waits until the server's thread has ended, or has closed its listening socket and is only
    // answering settings requests that wait for the reload which stopped it (the thread is then
    // joined when this object is destroyed). False when the deadline passed first.
    bool join_until(std::chrono::steady_clock::time_point deadline) override;

    const net::SocketAddr& bind() const { return bind_; }

private:
    net::SocketAddr bind_;
    WebOptions options_;
    std::mutex mutex_;
    std::optional<ShutdownSender> shutdown_;  // destroyed with the actor: that stops the server too
    std::shared_ptr<Release> release_;
    ActorThread thread_;
};

}  // namespace wrenfold::actors::web
