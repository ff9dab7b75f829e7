#pragma once
// What a GSPro link that is replaced (its address changed) leaves the link that replaces it:
// its place on the bus and the shots it has open or finished and not yet sent. The successor
// reads on from exactly where the stopped link stopped, so no part of a shot is missed or
// handled twice, and each shot goes out once, whole, when it finishes.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "app/src/actors/gspro/in_doubt.hpp"
#include "app/src/runtime/bus.hpp"
#include "model/src/shot_aggregator.hpp"

namespace wrenfold::actors::gspro {

// A finished shot routed to GSPro and not yet written, and when it finished.
struct WaitingShot {
    event::ShotData shot;
    std::chrono::steady_clock::time_point finished;
};

// The shots a link holds apart from its connection.
struct HeldShots {
    event::ShotAggregator open;      // triggered, not yet finished
    std::deque<WaitingShot> unsent;  // oldest first

    bool empty() const { return open.size() == 0 && unsent.empty(); }
    // Queues a finished shot; the oldest one when more than `limit` wait, which gives way.
    std::optional<ShotRef> wait(event::ShotData shot, std::size_t limit);
    // Empties it: the shots it held, the finished ones first, then the open ones oldest first.
    std::vector<ShotRef> give_up();
};

struct Estate {
    bus::ChannelReceiver place;
    HeldShots shots;
};

class Succession {
public:
    // Before the stop: a successor will take over.
    void expect();
    bool expected();
    // The stopped link, as its thread ends: the estate goes to the successor, or comes back
    // when none is expected or it has started without waiting for this one.
    std::optional<Estate> leave(Estate estate);
    // The successor, as its thread starts: what the stopped link left, none when it had not
    // ended (its estate then comes back to it).
    std::optional<Estate> take();

private:
    enum class State { Alone, Expected, Left, Closed };
    std::mutex mutex_;
    State state_ = State::Alone;
    std::optional<Estate> estate_;
};

}  // namespace wrenfold::actors::gspro
