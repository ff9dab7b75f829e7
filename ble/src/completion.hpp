#pragma once
// The meeting point of a caller that waits with a time-out and a backend thread that answers.
// Both hold it by shared_ptr, so an answer that comes after the caller gave up lands in
// memory that is still alive and is simply dropped.

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/src/error.hpp"
#include "ble/src/waiter.hpp"

namespace ble {

template <class T>
class Completion {
public:
    static std::shared_ptr<Completion> create() { return std::make_shared<Completion>(); }

    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The first answer wins; later ones are ignored.
    void set(Result<T> value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
            signal();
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

    // The same wait through the caller's waiter, the answer's descriptor beside what it
    // watches; Cancelled as soon as the waiter stops. Without a waiter (or a descriptor), the
    // plain wait.
    Result<T> wait(std::chrono::milliseconds timeout, const std::string& what, const Waiter& waiter) {
        const int answer = waiter ? fd() : -1;
        if (answer < 0) return wait(timeout, what);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (value_) return std::move(*value_);
            }
            if (std::chrono::steady_clock::now() >= deadline) return fail(Code::TimedOut, what);
            if (!waiter(answer, deadline)) return fail(Code::Cancelled, what);
        }
    }

private:
    // Readable once answered; made on first use, so calls waited for plainly cost no descriptor.
    int fd() {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
            fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (value_) signal();
        }
        return fd_;
    }
    void signal() {
        if (fd_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Result<T>> value_;
    int fd_ = -1;
};

}  // namespace ble
