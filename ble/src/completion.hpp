#pragma once
// The meeting point of a caller that waits with a time-out and a backend thread that answers.
// Both hold it by shared_ptr, so an answer that comes after the caller gave up lands in
// memory that is still alive and is simply dropped, or handed to whoever the caller left it to.

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "ble/src/error.hpp"
#include "ble/src/waiter.hpp"

namespace ble {

template <class T>
class Completion {
public:
    using Late = std::function<void(const Result<T>&)>;

    static std::shared_ptr<Completion> create() { return std::make_shared<Completion>(); }

    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The first answer wins; later ones are ignored.
    void set(Result<T> value) {
        Late late;
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
            signal();
            late = std::move(late_);
        }
        cv_.notify_all();
        if (late) late(*value_);
    }

    // Waits for the answer through the bound's waiter, the answer's descriptor beside what it
    // watches; Cancelled as soon as the waiter stops, TimedOut once the time-out has passed.
    Result<T> wait(const Bound& bound, const std::string& what) {
        const int answer = bound.wait ? fd() : -1;
        if (answer < 0) {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, bound.timeout, [&] { return value_.has_value(); })) return fail(Code::TimedOut, what);
            return take();
        }
        const auto deadline = std::chrono::steady_clock::now() + bound.timeout;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (value_) return take();
            }
            if (std::chrono::steady_clock::now() >= deadline) return fail(Code::TimedOut, what);
            if (!bound.wait(answer, deadline)) return fail(Code::Cancelled, what);
        }
    }

    // For a caller that gave up: `late` takes the answer when it comes, on the answering thread
    // (where it must not block), or at once on this one when it has come already.
    void after(Late late) {
        {
            std::lock_guard lock(mutex_);
            if (!value_) {
                late_ = std::move(late);
                return;
            }
        }
        late(*value_);
    }

    // Readable once answered; made on first use, so calls waited for plainly cost no descriptor.
    int fd() {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
            fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (value_) signal();
        }
        return fd_;
    }

private:
    // The answer, moved to the one caller that waits for a value: the stack's records are let go
    // on that caller's thread, not on the backend's, which may be ending with the process. An
    // answer without a value may have more than one caller waiting for it.
    Result<T> take() {
        if constexpr (std::is_void_v<T>) {
            return *value_;
        } else {
            return std::move(*value_);
        }
    }
    void signal() {
        if (fd_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Result<T>> value_;
    Late late_;
    int fd_ = -1;
};

}  // namespace ble
