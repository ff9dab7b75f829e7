#pragma once
// A caller's waiter for the tests: it sleeps on the stack's answer and stops waiting at a
// given time, as an owner whose stop or save comes then.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "ble/src/waiter.hpp"

namespace ble::testing {

class GiveUp {
public:
    using Clock = std::chrono::steady_clock;

    // Never gives up without a time.
    explicit GiveUp(std::optional<Clock::time_point> at = std::nullopt) : at_(at) {}

    Waiter waiter() {
        return [this](int answer, Clock::time_point deadline) {
            ++calls_;
            if (answer >= 0) answered_with_fd_ = true;
            const auto until = at_ ? std::min(deadline, *at_) : deadline;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{answer, POLLIN, 0};
            (void)::poll(&p, answer < 0 ? 0 : 1, static_cast<int>(std::max<long long>(left, 0)));
            return !at_ || Clock::now() < *at_;
        };
    }
    // From now on it gives up at `at` (the waiter reads it on the caller's thread).
    void give_up_at(Clock::time_point at) { at_ = at; }
    int calls() const { return calls_; }
    bool answered_with_fd() const { return answered_with_fd_; }

private:
    std::optional<Clock::time_point> at_;
    std::atomic<int> calls_{0};
    std::atomic<bool> answered_with_fd_{false};
};

}  // namespace ble::testing
