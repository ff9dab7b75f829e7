#pragma once
// The wait between two connection attempts: doubles from `initial` (or, with a `step`, grows
// by that much) up to `max`, and starts over after a success.

#include <algorithm>
#include <chrono>

namespace wrenfold::actors {

struct Backoff {
    std::chrono::milliseconds initial{1000};
    std::chrono::milliseconds max{15000};
    std::chrono::milliseconds step{0};     // zero: double
    std::chrono::milliseconds current{0};  // zero: no failure since the last reset

    // The wait before the next attempt, and the one after it grows.
    std::chrono::milliseconds next() {
        const auto grown = step.count() == 0 ? current * 2 : current + step;
        current = current.count() == 0 ? initial : std::min(grown, max);
        return current;
    }
    void reset() { current = std::chrono::milliseconds{0}; }
};

}  // namespace wrenfold::actors
