/*
 * Holds the burst and the steady rate in one time point: each turn taken moves spent_until_ one
 * interval on, and a turn is refused while that point lies further ahead of now than the
 * allowance.
 */
#include "app/src/runtime/actors/pace.hpp"

#include <algorithm>

#include "app/src/runtime/actors/shutdown_watch.hpp"

namespace wrenfold::actors {

Pace::Pace(PaceSettings settings, Clock::time_point now) : settings_(settings), spent_until_(now) {}

Pace::Clock::duration Pace::interval() const {
    return std::max<Clock::duration>(settings_.interval, Clock::duration{1});
}

// With a burst of 20 and 100 ms, keep 0 gives 1900 ms, so 20 turns at once; keep 10 gives 900 ms,
// so 10.
Pace::Clock::duration Pace::allowance(std::size_t keep) const {
    const auto others = std::max<std::size_t>(settings_.burst, 1) - 1;
    return interval() * static_cast<Clock::rep>(others - std::min(keep, others));
}

bool Pace::take(Clock::time_point now, std::size_t keep) {
    const auto from = std::max(spent_until_, now);
    if (from - now > allowance(keep)) return false;
    spent_until_ = from + interval();
    return true;
}

Pace::Clock::time_point Pace::ready_at(Clock::time_point now, std::size_t keep) const {
    return std::max(now, spent_until_ - allowance(keep));
}

bool Pace::wait(const ShutdownWatch& stop) {
    for (;;) {
        if (stop.is_set()) return false;
        const auto now = Clock::now();
        if (take(now)) return true;
        if (stop.sleep_until(ready_at(now))) return false;
    }
}

}  // namespace wrenfold::actors
