#pragma once
// The skeleton of an actor that owns one named thread: it spawns the thread on start, reports
// a thread that cannot be created as this actor failing (never the caller), and joins the
// thread within a bound on stop.

#include <memory>
#include <string>

#include "app/src/runtime/actors/actor.hpp"
#include "app/src/runtime/actors/actor_thread.hpp"
#include "app/src/runtime/actors/thread.hpp"

namespace wrenfold::actors {

class ThreadActor : public Actor {
public:
    void start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) final;
    bool join_until(std::chrono::steady_clock::time_point deadline) final { return thread_.join_until(deadline); }

protected:
    // The thread's name before the 15-byte cut, e.g. "device:" + the actor id.
    virtual std::string thread_name(const std::string& actor_id) const = 0;

    // The thread body. It owns everything it uses (it may outlive this object when it does not
    // end within the stop bound) and returns once its receiver reports shutdown.
    virtual ThreadBody body(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                            bus::BusReceiver receiver) = 0;

private:
    ActorThread thread_;
};

}  // namespace wrenfold::actors
