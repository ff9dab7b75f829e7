#pragma once
// Waiting in tests for what other threads or processes bring about.

#include <chrono>
#include <thread>

namespace wrenfold::testing {

using namespace std::chrono_literals;

// Generous: only a broken program waits this long.
inline constexpr auto kPatience = 10s;

// Polls `done` until it holds or `timeout` passes; the last check comes after the deadline.
template <class Done>
bool eventually(Done&& done, std::chrono::nanoseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace wrenfold::testing
