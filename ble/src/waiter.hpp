#pragma once
// How a caller waits while the stack works for it, when it has other things to watch (its stop,
// its settings): the stack's answer is a descriptor it sleeps on beside its own.

#include <chrono>
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

#include "ble/src/types.hpp"

namespace ble {

// Sleeps until `answer` is readable (-1: none, a plain pause) or `deadline` passes; false when
// the caller stops waiting. A call then ends at once with Cancelled: one that the stack can
// take back is cancelled there, and the answer to any other is dropped when it comes. An empty
// waiter waits out the call's time-out.
using Waiter = std::function<bool(int answer, std::chrono::steady_clock::time_point deadline)>;

// One call on the stack: the longest its caller waits for the answer, and how it waits.
struct Bound {
    Timeout timeout;
    Waiter wait;

    // A bare time-out: the caller just waits, for all of it if need be.
    template <class Rep, class Period>
        requires std::is_convertible_v<std::chrono::duration<Rep, Period>, Timeout>
    Bound(std::chrono::duration<Rep, Period> t) : timeout(t) {}  // NOLINT(google-explicit-constructor)
    template <class Rep, class Period>
        requires std::is_convertible_v<std::chrono::duration<Rep, Period>, Timeout>
    Bound(std::chrono::duration<Rep, Period> t, Waiter w) : timeout(t), wait(std::move(w)) {}
};

// Waits until `deadline` through `wait` (sleeps without one); false when the caller stops.
inline bool pause_until(const Waiter& wait, std::chrono::steady_clock::time_point deadline) {
    if (wait) return wait(-1, deadline);
    std::this_thread::sleep_until(deadline);
    return true;
}

// A waiter for a thread that has nothing else to watch but `stop`: it sleeps on the answer and
// `stop` together, and stops waiting once `stop` is readable.
Waiter stop_on(int stop);

}  // namespace ble
