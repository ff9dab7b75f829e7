#pragma once
// Waiting in tests for what other threads or processes bring about: one helper for every package's tests.

#include <chrono>
#include <thread>

namespace wrenfold::testing {

using namespace std::chrono_literals;

// Generous: only a broken program waits this long.
inline constexpr auto kPatience = 15s;

// Polls `done` every `every` until it holds or `timeout` passes; the last check comes after the
// deadline. A costly check (a screenshot) passes a longer `every`.
template <class Done>
bool eventually(Done&& done, std::chrono::nanoseconds timeout = kPatience, std::chrono::nanoseconds every = 2ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace wrenfold::testing
