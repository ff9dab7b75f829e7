#pragma once
// Every duration and limit of the Bluetooth link and the device search, in one record so that
// tests can shorten them.

#include <chrono>
#include <cstddef>
#include <functional>

#include "ble/src/waiter.hpp"

namespace quindle::transport {

using namespace std::chrono_literals;

struct LinkTimings {
    std::chrono::milliseconds init = 10s;     // creating the backend, listing adapters
    std::chrono::milliseconds connect = 10s;  // connecting the peripheral
    std::chrono::milliseconds op = 5s;        // every other Bluetooth operation
    std::chrono::milliseconds connect_release = 1s;  // disconnecting after a failed connect
    // Disconnecting when the link is let go: short enough that a Disconnect that hangs leaves the
    // owner's stop room to end its thread.
    std::chrono::milliseconds release = 2s;
    // The round trip before a session's last read: short, as a stop waits for it.
    std::chrono::milliseconds catch_up = 500ms;
    std::chrono::milliseconds settle = 250ms;        // before connecting and before discovery
    std::chrono::milliseconds power_wait = 2s;       // an undetermined power state after this counts as on
    std::chrono::milliseconds power_poll = 100ms;
    std::chrono::milliseconds search = 20s;          // no new search pass starts after this
    std::chrono::milliseconds search_pause = 400ms;  // before each search pass
    std::chrono::milliseconds name_window = 2s;      // waiting for a Square Golf name to show
    std::chrono::milliseconds name_poll = 200ms;
    // Notifications left unread beyond this end the link with a transport error.
    std::size_t queue_limit = 1024;
};

// How the search and the connect wait: for the deadline, or for the stack's answer (see
// ::ble::Waiter); false when the owner wants them to stop. Without one they sleep, and a call
// waits out its time-out.
using WaitUntil = ::ble::Waiter;

}  // namespace quindle::transport
