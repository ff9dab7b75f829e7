#pragma once
// Bounds how often each actor's status and telemetry go out on the WebSocket streams. An
// actor whose peer connects and closes thousands of times a second publishes a status each
// time; the web state applies all of them, but a dashboard needs only the latest, at a rate
// it can follow. Every other kind goes out at once, as read.
//
// Each actor's actor_status messages, and apart from them its device_telemetry messages, go
// out at once for a burst, then at most once per interval; one that comes sooner waits, and
// later ones of its kind merge into it (status_merge.hpp), so ordinary traffic passes
// unchanged and a churn ends with the latest state. An actor's messages keep their order:
// while something of its waits, its next status or telemetry waits too, and anything else
// it publishes first lets out what waits.
//
// No I/O: the caller passes the time in and runs the timer.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/src/runtime/bus.hpp"

namespace wrenfold::actors::web {

class StatusPacer {
public:
    using Clock = std::chrono::steady_clock;

    StatusPacer(std::chrono::milliseconds interval, std::size_t burst);

    // Takes the next message read from the bus and appends what goes out now to `out`, in
    // order. Returns when the message's actor has its turn next, if something of it waits.
    std::optional<Clock::time_point> offer(const bus::MessagePtr& message, Clock::time_point now,
                                           std::vector<bus::MessagePtr>& out);
    // Appends what waits and has its turn by `now`.
    void release_due(Clock::time_point now, std::vector<bus::MessagePtr>& out);
    // Appends everything that waits (nothing more will be read).
    void release_all(std::vector<bus::MessagePtr>& out);
    // The earliest turn of an actor that has something waiting; none when nothing waits.
    std::optional<Clock::time_point> next_due() const;

private:
    // One kind of one actor: a budget that refills one message per interval (a theoretical
    // arrival time), and the message waiting, as read or merged.
    struct Lane {
        Clock::time_point full_at{};
        bus::MessagePtr first;
        std::optional<message::WrenfoldMessage> merged;

        bool waiting() const { return first != nullptr; }
        const message::WrenfoldMessage& current() const { return merged ? *merged : *first; }
        // Copies the message read on the first change, so that one left alone goes out as read.
        message::WrenfoldMessage& editable();
        bus::MessagePtr take();
    };
    struct Actor {
        Lane status;
        Lane telemetry;

        bool waiting() const { return status.waiting() || telemetry.waiting(); }
    };

    bool has_room(const Lane& lane, Clock::time_point now) const;
    void spend(Lane& lane, Clock::time_point now) const;
    Clock::time_point turn(const Actor& actor) const;
    void release(Actor& actor, Clock::time_point now, std::vector<bus::MessagePtr>& out);

    const Clock::duration interval_;
    const Clock::duration slack_;  // how far ahead of now a lane's budget may be spent
    std::unordered_map<std::string, Actor> actors_;
    std::size_t waiting_ = 0;  // actors with something waiting
};

}  // namespace wrenfold::actors::web
