#pragma once
// How a caller waits while the stack works for it, when it has other things to watch (its stop,
// its settings): the stack's answer is a descriptor it sleeps on beside its own.

#include <chrono>
#include <functional>
#include <thread>

namespace ble {

// Sleeps until `answer` is readable (-1: none, a plain pause) or `deadline` passes; false when
// the caller stops waiting. A call then ends at once, and one that the stack can take back (a
// Connect) is cancelled there. An empty waiter waits out the call's time-out.
using Waiter = std::function<bool(int answer, std::chrono::steady_clock::time_point deadline)>;

// Waits until `deadline` through `wait` (sleeps without one); false when the caller stops.
inline bool pause_until(const Waiter& wait, std::chrono::steady_clock::time_point deadline) {
    if (wait) return wait(-1, deadline);
    std::this_thread::sleep_until(deadline);
    return true;
}

}  // namespace ble
