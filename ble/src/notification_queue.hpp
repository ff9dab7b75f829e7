#pragma once
// Notification values on their way from the Bluetooth backend's thread to the session
// client's: one producer, one consumer, a bound on what may wait unread, and a descriptor that
// becomes readable when something may be waiting. Each value keeps when it came: a reader held
// up reads together values that came apart.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace ble {

class NotificationQueue {
public:
    explicit NotificationQueue(std::size_t limit);
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    // Producer. A push into a full queue marks it overflowed instead (the value is dropped, and
    // so is every later one); the values before it are still taken, then the overflow.
    void push(std::vector<std::uint8_t> value);
    // No more values will come; those already queued can still be taken.
    void close();
    // No more values will come (those queued may still wait).
    bool closed();
    // Makes the descriptor readable with nothing new queued: the reader has something else to
    // learn of its link (a write that failed).
    void wake() { signal(); }

    struct Take {
        enum class Kind { Value, Empty, Closed, Overflowed };
        Kind kind;
        std::vector<std::uint8_t> value;
        std::chrono::steady_clock::time_point pushed{};  // when the value came
    };
    // Consumer; never waits.
    Take take();

    // Readable when a value, the close or the overflow may be waiting; -1 without one.
    int wake_fd() const { return wake_fd_; }

private:
    void signal();
    void drain();

    struct Entry {
        std::vector<std::uint8_t> value;
        std::chrono::steady_clock::time_point pushed;
    };

    std::mutex mutex_;
    std::deque<Entry> values_;
    std::size_t limit_;
    bool closed_ = false;
    bool overflowed_ = false;
    int wake_fd_ = -1;
};

}  // namespace ble
