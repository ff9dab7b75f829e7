#include "app/src/runtime/actors/thread_actor.hpp"

#include "app/src/runtime/actors/reporter.hpp"

namespace wrenfold::actors {

void ThreadActor::start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) {
    const std::string name = thread_name(sender.actor_id());
    const bus::BusSender reporter = sender;
    auto spawned = ActorThread::spawn(name, body(std::move(state), std::move(sender), std::move(receiver)));
    if (spawned) {
        thread_ = std::move(*spawned);
        return;
    }
    // Too many threads is this actor failing; everything else keeps running.
    report_start_failure(reporter, spawned.error());
}

}  // namespace wrenfold::actors
