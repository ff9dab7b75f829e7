#pragma once
// A receiver's wake-up descriptor, made readable by senders only while the receiver sleeps.

#include <atomic>
#include <chrono>
#include <mutex>

namespace wrenfold::bus {

// now + timeout, saturating instead of overflowing for very long timeouts.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    return timeout > Clock::time_point::max() - now ? Clock::time_point::max() : now + timeout;
}

// Wraps a Linux eventfd so that a thread can sleep on new bus traffic, alone or next to its
// sockets in one poll(2), or through a reactor that watches the descriptor. The receiver arms
// the signal when it finds nothing to read; the first notify after that makes the descriptor
// readable. Notifies to a busy (unarmed) receiver cost no system call.
class WakeSignal {
public:
    WakeSignal();  // throws std::system_error when no descriptor can be created
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Clears the descriptor; the next notify makes it readable again.
    void arm();
    // Notifies do nothing until the next arm (the descriptor keeps its state).
    void disarm();
    // Makes the descriptor readable when armed.
    void notify();
    // Sleeps until the descriptor is readable or the timeout passes; true when readable.
    bool wait_readable(std::chrono::nanoseconds timeout) const;

    int fd() const noexcept { return fd_; }

private:
    int fd_;
    std::mutex mutex_;
    bool armed_ = false;
    bool signaled_ = false;  // the counter is non-zero, or a notify is about to make it so
    std::atomic<int> writing_{0};  // notifies between setting signaled_ and their write
};

}  // namespace wrenfold::bus
