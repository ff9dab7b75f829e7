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

    // When everything stops, stopped once the others have ended (or their bound passed), and then
    // reads what they sent as they ended: a link that forwards the shots the devices read last.
    virtual bool stops_last() const { return false; }

    // Its settings changed while it runs (`fresh` was resolved from the new ones): true when it
    // took them where it runs, keeping its connection and what it holds; false when it must be
    // replaced. Called with the registry locked: it must not register or remove actors.
    virtual bool adopt(Actor& fresh) {
        (void)fresh;
        return false;
    }

    // Called before this actor is stopped to be replaced by `successor`, which is not started
    // yet. True when what this one holds open goes over to it once this one's thread has
    // ended, with its place on the bus, so that nothing sent in between is missed or handled
    // twice; the successor is then started on a receiver subscribed before this one stopped,
    // for the case that this one does not end in time.
    virtual bool hand_over_to(Actor& successor) {
        (void)successor;
        return false;
    }

    // Waits, after stop(), until the actor's thread has ended and let go of what it held, or
    // the deadline passes; false when it had not ended by then.
    virtual bool join_until(std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        return true;
    }
};

}  // namespace wrenfold::actors
