#pragma once
// Settings that change while an actor runs: written by the thread that applies a saved
// configuration, read by the actor's own thread, which sleeps on the descriptor next to its
// sockets and the bus.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "app/src/runtime/bus/wake_signal.hpp"

namespace wrenfold::actors {

// What the actor's thread needs to wait for a change without knowing its type.
class LiveSignal {
public:
    virtual ~LiveSignal() = default;
    // Whether set() was called since the reader's last take.
    bool stale() const { return version_.load(std::memory_order_acquire) != seen_; }
    // Readable after a set() that the reader has not taken yet.
    int fd() const { return signal_.fd(); }
    // For the reader: takes what was set as seen without looking at it.
    virtual void acknowledge() = 0;

protected:
    std::atomic<std::uint64_t> version_{0};
    std::uint64_t seen_ = 0;  // the reader's thread alone
    bus::WakeSignal signal_;
};

template <class T>
class Live final : public LiveSignal {
public:
    explicit Live(T value) : value_(std::move(value)) {}

    void set(T value) {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            version_.fetch_add(1, std::memory_order_release);
        }
        signal_.notify();
    }

    T current() {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // For the reader: the value when it was set since the last call, else none. Clears the
    // descriptor first, so a later set() is never missed.
    std::optional<T> changed() {
        signal_.arm();
        std::lock_guard lock(mutex_);
        const auto version = version_.load(std::memory_order_acquire);
        if (version == seen_) return std::nullopt;
        seen_ = version;
        return value_;
    }

    void acknowledge() override { changed(); }

private:
    std::mutex mutex_;
    T value_;
};

}  // namespace wrenfold::actors
