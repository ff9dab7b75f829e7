#include "app/src/runtime/actors/thread_actor.hpp"

#include <fmt/format.h>

#include "app/src/runtime/logging.hpp"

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
    log::error("wrenfold::actors", "actor '{}': could not start its thread: {}", reporter.actor_id(), spawned.error());
    reporter.send(message::WrenfoldMessage(message::Alert{
        orvane::message::Severity::Error,
        fmt::format("{}: could not start: {}", reporter.actor_id(), spawned.error())}));
    reporter.send(message::WrenfoldMessage(message::ActorStatus{event::ActorStatus::Disconnected, {}}));
}

}  // namespace wrenfold::actors
