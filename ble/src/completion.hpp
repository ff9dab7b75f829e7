#pragma once
// The meeting point of a caller that waits with a time-out and a backend thread that answers.
// Both hold it by shared_ptr, so an answer that comes after the caller gave up lands in
// memory that is still alive and is simply dropped.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/src/error.hpp"

namespace ble {

template <class T>
class Completion {
public:
    static std::shared_ptr<Completion> create() { return std::make_shared<Completion>(); }

    // The first answer wins; later ones are ignored.
    void set(Result<T> value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
        }
        cv_.notify_all();
    }

    Result<T> wait(std::chrono::milliseconds timeout, const std::string& what) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return value_.has_value(); })) {
            return fail(Code::TimedOut, what);
        }
        return std::move(*value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Result<T>> value_;
};

}  // namespace ble
