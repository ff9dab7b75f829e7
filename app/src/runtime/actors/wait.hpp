#pragma once
// The one wait of a thread actor: its own descriptors, the bus (new messages and the shutdown
// flag both wake it) and the next deadline, in one poll. No blind sleeps, no fixed polls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "app/src/runtime/bus.hpp"

namespace wrenfold::actors {

// One descriptor to watch: `events` as for poll(2) (POLLIN, POLLOUT); `revents` is filled in.
struct Watch {
    int fd = -1;
    short events = 0;
    short revents = 0;
};

struct Woken {
    bool bus = false;          // a message, the shutdown flag or the bus closing
    bool descriptors = false;  // at least one watch has revents
    bool deadline = false;     // nothing else happened before the deadline
};

// Sleeps until a watched descriptor is ready, the bus wakes, or `deadline` passes (none: no
// deadline). The bus must have been polled until Empty since its last message, or its wake
// descriptor is not armed. Watches with a negative fd are left out.
Woken wait_for_work(const bus::BusReceiver& bus, std::span<Watch> watches,
                    std::optional<std::chrono::steady_clock::time_point> deadline);

// The same wait with another wake descriptor in the bus's place (a ShutdownWatch's, for an
// actor that leaves the bus unread); `bus` in the result then means that descriptor.
Woken wait_for_work(int wake_fd, std::span<Watch> watches,
                    std::optional<std::chrono::steady_clock::time_point> deadline);

namespace detail {
// Hands the messages `next` yields to `handle` until it yields none, and returns that poll;
// `lagged` hears of messages lost to the receiver falling behind, before the first after the gap.
template <class Next, class Handle, class Lagged>
bus::BusPoll drain(bus::BusReceiver& bus, Next&& next, Handle& handle, Lagged& lagged) {
    for (;;) {
        const auto dropped = bus.dropped();
        auto polled = next();
        if (bus.dropped() != dropped) lagged(bus.dropped() - dropped);
        if (!polled.message()) return polled;
        handle(*polled.message());
    }
}
}  // namespace detail

// Hands every waiting message to `handle`. False once the actor must end (its flag is set or
// the bus closed); true when the bus is empty and its wake descriptor armed. `lagged` hears of
// messages lost to the receiver falling behind, before the first message after the gap.
template <class Handle, class Lagged>
bool drain_bus(bus::BusReceiver& bus, Handle&& handle, Lagged&& lagged) {
    return !detail::drain(bus, [&] { return bus.poll(); }, handle, lagged).is_shutdown();
}
template <class Handle>
bool drain_bus(bus::BusReceiver& bus, Handle&& handle) {
    return drain_bus(bus, std::forward<Handle>(handle), [](std::uint64_t) {});
}

// Once the actor is stopped: hands every message still waiting to `handle`, whatever the flag
// says, as drain_bus does.
template <class Handle, class Lagged>
void drain_rest(bus::BusReceiver& bus, Handle&& handle, Lagged&& lagged) {
    detail::drain(bus, [&] { return bus.poll_rest(); }, handle, lagged);
}

// Sleeps until `deadline` (none: for ever) unless the bus wakes first; true when the bus woke.
// For back-off waits that must end at once on shutdown.
inline bool sleep_until(const bus::BusReceiver& bus, std::optional<std::chrono::steady_clock::time_point> deadline) {
    return wait_for_work(bus, {}, deadline).bus;
}

}  // namespace wrenfold::actors
