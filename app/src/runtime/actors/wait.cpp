/*
 * Waits in one ppoll on a wake descriptor and the caller's watches, up to an optional deadline.
 * The bus overload only supplies the receiver's wake descriptor. Results go back two ways: the
 * summary in Woken, and the events of each descriptor in its own Watch.
 */
#include "app/src/runtime/actors/wait.hpp"

#include <poll.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace wrenfold::actors {

Woken wait_for_work(const bus::BusReceiver& bus, std::span<Watch> watches,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    return wait_for_work(bus.wake_fd(), watches, deadline);
}

Woken wait_for_work(int wake_fd, std::span<Watch> watches,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Small and per call: an actor watches one or two sockets.
    std::vector<pollfd> fds;
    fds.reserve(watches.size() + 1);
    fds.push_back({wake_fd, POLLIN, 0});
    for (const auto& w : watches) fds.push_back({w.fd, w.events, 0});
    for (;;) {
        // Worked out anew on each pass, so a wait resumed after a signal does not start the full
        // time over. 1.5 s left becomes 1 s and 500,000,000 ns.
        timespec timeout{};
        const timespec* timeout_ptr = nullptr;
        if (deadline) {
            const auto left = *deadline - std::chrono::steady_clock::now();
            if (left > std::chrono::nanoseconds::zero()) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            }
            // With the deadline already past, the timeout stays zero: ppoll returns at once but
            // still reports descriptors that are ready.
            timeout_ptr = &timeout;
        }
        const int rc = ppoll(fds.data(), fds.size(), timeout_ptr, nullptr);
        if (rc < 0 && errno == EINTR) continue;
        Woken woken;
        if (rc < 0) {
            // Nothing sensible to wait on; report the deadline so the caller re-checks.
            woken.deadline = true;
            return woken;
        }
        woken.bus = fds[0].revents != 0;
        for (std::size_t i = 0; i < watches.size(); ++i) {
            // Slot 0 is the wake descriptor, so watch i sits at i + 1.
            watches[i].revents = fds[i + 1].revents;
            if (watches[i].revents != 0) woken.descriptors = true;
        }
        woken.deadline = rc == 0;
        return woken;
    }
}

}  // namespace wrenfold::actors
