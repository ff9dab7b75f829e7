#include "app/src/actors/web/actor.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/src/actors/web/server.hpp"
#include "app/src/runtime/actors/thread.hpp"
#include "app/src/runtime/state/mod.hpp"

namespace wrenfold::actors::web {

WebActor::WebActor(net::SocketAddr bind, WebOptions options) : bind_(bind), options_(options) {}

WebActor::~WebActor() { stop(); }

void WebActor::start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) {
    // An earlier server of this object lets go of its socket before the new one binds.
    stop();
    join_until(std::chrono::steady_clock::now() + ActorThread::kDefaultJoinBound);

    auto release = std::make_shared<Release>();
    ServerInputs inputs{sender.actor_id(), bind_,           std::move(state),       sender.channel(),
                        options_,          sender.reports(), sender.shutdown_flag(), release};
    auto [signal, wait] = make_shutdown_signal();
    {
        std::lock_guard lock(mutex_);
        shutdown_.emplace(std::move(signal));
    }
    std::string name = inputs.actor_id;
    auto spawned = ActorThread::spawn(std::move(name), [inputs = std::move(inputs), wait = std::move(wait),
                                                        release]() mutable {
        try {
            run(std::move(inputs), std::move(wait));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "web server: cannot create the server runtime: %s\n", e.what());
        }
        release->reach(Release::Stage::Ended);
    });
    if (!spawned) {
        stop();
        throw FatalError(fmt::format("failed to spawn webserver thread: {}", spawned.error()));
    }
    release_ = std::move(release);
    thread_ = std::move(*spawned);
    // The pair handed in is not used: the server's tasks subscribe to the channel themselves.
    (void)receiver;
}

void WebActor::stop() {
    std::optional<ShutdownSender> signal;
    {
        std::lock_guard lock(mutex_);
        signal.swap(shutdown_);
    }
    if (signal) signal->fire();
}

bool WebActor::join_until(std::chrono::steady_clock::time_point deadline) {
    // Still answering requests that wait for the reload: joined on destruction. Otherwise
    // joined now; when it has not let go in time, left to finish on its own, with a warning.
    if (release_ && release_->wait_until(deadline) == Release::Stage::Answering) return true;
    return thread_.join_until(deadline);
}

}  // namespace wrenfold::actors::web
