#include "app/src/actors/openconnect/mod.hpp"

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
        run(bind, timings, sender);
    };
}

bool OpenConnectServerActor::reconfigure(const std::shared_ptr<state::SystemState>& state,
                                         const bus::BusSender& sender) {
    const auto& id = sender.actor_id();
    const auto dot = id.find('.');
    if (dot == std::string::npos) return false;
    const auto config = state->config().snapshot();
    const auto it = config.openconnect_server.find(id.substr(dot + 1));
    if (it == config.openconnect_server.end()) return true;
    const auto bind = net::SocketAddr::parse(it->second.bind.value_or(std::string(kDefaultBind)));
    return !bind || !(*bind == bind_);
}

}  // namespace wrenfold::actors::openconnect
