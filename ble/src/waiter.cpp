/*
 * Turns a stop descriptor into a waiter that makes one poll over it and the answer.
 */
#include "ble/src/waiter.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace ble {

Waiter stop_on(int stop) {
    return [stop](int answer, std::chrono::steady_clock::time_point deadline) {
        pollfd fds[2] = {{stop, POLLIN, 0}, {answer, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A passed deadline gives 0, as poll takes a negative timeout as endless; 90 s left sleeps
        // at most 60.
        const int timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        // A negative descriptor is left out by poll itself.
        while (::poll(fds, 2, timeout) < 0 && errno == EINTR) {
        }
        // True means answer or timeout alike; stop wins if both are readable.
        return (fds[0].revents & POLLIN) == 0;
    };
}

}  // namespace ble
