/*
 * Runs the web server on a thread of its own and keeps only the sending half of a shutdown signal.
 * The receiving half moves into the thread with the inputs and is handed to run, so start and stop
 * reach a running server only through the mutex-guarded shutdown_ slot.
 */
#include "app/src/actors/web/mod.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/src/runtime/actors/thread.hpp"
#include "app/src/actors/web/server.hpp"
#include "app/src/runtime/state/mod.hpp"

namespace wrenfold::actors::web {

WebActor::WebActor(net::SocketAddr bind, WebOptions options) : bind_(bind), options_(options) {}

void WebActor::start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) {
    ServerInputs inputs{sender.actor_id(), bind_, std::move(state), sender.channel(), options_};
    auto [signal, wait] = make_shutdown_signal();
    {
        std::lock_guard lock(mutex_);
        shutdown_.reset();  // an earlier server of this object shuts down
        shutdown_.emplace(std::move(signal));
    }
    // Copied out first, because the capture below moves inputs away.
    std::string name = inputs.actor_id;
    spawn_or_fail(std::move(name),
                  [inputs = std::move(inputs), wait = std::move(wait)]() mutable {
                      try {
                          run(std::move(inputs), std::move(wait));
                      } catch (const std::exception& e) {
                          // The failure ends here as a line on stderr instead of leaving the
                          // thread's function.
                          std::fprintf(stderr, "web server: cannot create the server runtime: %s\n", e.what());
                      }
                  },
                  "failed to spawn webserver thread");
    // The pair handed in is not used: the server's tasks subscribe to the channel themselves.
    (void)receiver;
}

void WebActor::stop() {
    std::optional<ShutdownSender> signal;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the slot, so a second stop finds nothing to fire.
        signal.swap(shutdown_);
    }
    if (signal) signal->fire();
}

}  // namespace wrenfold::actors::web
