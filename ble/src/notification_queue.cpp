#include "ble/src/notification_queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

namespace ble {

NotificationQueue::NotificationQueue(std::size_t limit)
    : limit_(limit), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

NotificationQueue::~NotificationQueue() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void NotificationQueue::signal() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

void NotificationQueue::drain() {
    if (wake_fd_ < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
}

void NotificationQueue::push(std::vector<std::uint8_t> value) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        if (closed_ || overflowed_) return;
        if (values_.size() >= limit_) {
            overflowed_ = true;
        } else {
            values_.push_back(Entry{std::move(value), now});
        }
    }
    signal();
}

void NotificationQueue::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
    }
    signal();
}

NotificationQueue::Take NotificationQueue::take() {
    std::lock_guard lock(mutex_);
    // What came before an overflow or the close is still taken first: nothing queued goes unread.
    if (!values_.empty()) {
        Take t{Take::Kind::Value, std::move(values_.front().value), values_.front().pushed};
        values_.pop_front();
        return t;
    }
    if (overflowed_) return {Take::Kind::Overflowed, {}};
    if (closed_) return {Take::Kind::Closed, {}};
    // Nothing left: clear the descriptor under the lock, so a push racing with this take
    // signals again after it.
    drain();
    return {Take::Kind::Empty, {}};
}

bool NotificationQueue::closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace ble
