#pragma once
// Collects what a backend's callbacks deliver, for a test thread to wait on with a bound.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/wait.hpp"

namespace ble::testing {

template <class T>
class Recorder {
public:
    void push(T item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        cv_.notify_all();
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            ++ends_;
        }
        cv_.notify_all();
    }
    // True when at least n items arrived within the bound.
    bool wait_for(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return items_.size() >= n; });
    }
    bool wait_end(std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return ends_ > 0; });
    }
    std::vector<T> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    int ends() const {
        std::lock_guard lock(mutex_);
        return ends_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<T> items_;
    int ends_ = 0;
};

// Polls `pred` until it holds or the bound passes.
using wrenfold::testing::eventually;

}  // namespace ble::testing
