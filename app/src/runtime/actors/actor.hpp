#pragma once
// The interface of every actor: an object that runs on a thread of its own and talks to the
// others only through the bus.

#include <chrono>
#include <memory>

#include "app/src/runtime/bus.hpp"

namespace wrenfold::state {
class SystemState;
}

namespace wrenfold::actors {

class Actor {
public:
    virtual ~Actor() = default;

    // Spawns the actor's named thread with the pair it is handed, and returns at once.
    // Called once per actor object.
    virtual void start(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                       bus::BusReceiver receiver) = 0;

    // The bus messages that must wake the actor when it sleeps; it reads the others, in order,
    // whenever it wakes. Every kind unless the actor says less.
    virtual bus::KindMask wakes_for() const { return bus::kAllKinds; }

    // Called right after the registry has set the actor's shutdown flag. An actor that polls
    // the bus needs nothing more.
    virtual void stop() {}

    // Waits, after stop(), until the actor's thread has ended and let go of what it held, or
    // the deadline passes; false when it had not ended by then.
    virtual bool join_until(std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        return true;
    }
};

}  // namespace wrenfold::actors
