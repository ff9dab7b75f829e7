#pragma once
// How fast a peer's traffic may reach the bus: a burst, then a steady rate. The bus drops
// messages for a receiver that falls behind, so a source that a peer drives takes its next
// message only when it has a turn; meanwhile the peer's writes wait in TCP. The rate is far
// above any launch monitor's (a shot every few seconds) and far below what the receivers drain.

#include <chrono>
#include <cstddef>

namespace wrenfold::actors {

class ShutdownWatch;

struct PaceSettings {
    std::size_t burst = 20;                   // turns taken at once
    std::chrono::milliseconds interval{100};  // then one more per this long
};

class Pace {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pace(PaceSettings settings = {}, Clock::time_point now = Clock::now());

    // Takes a turn when there is one with `keep` more left after it (at most the burst's
    // others), so that traffic which can wait leaves those to traffic which cannot.
    bool take(Clock::time_point now = Clock::now(), std::size_t keep = 0);
    // When that turn is there (`now` when there is one already).
    Clock::time_point ready_at(Clock::time_point now = Clock::now(), std::size_t keep = 0) const;
    // Waits for a turn and takes it; false when the stop comes first.
    bool wait(const ShutdownWatch& stop);

private:
    Clock::duration interval() const;
    Clock::duration allowance(std::size_t keep) const;  // how far ahead of now the turns may be spent

    PaceSettings settings_;
    Clock::time_point spent_until_;  // the turns taken reach up to here
};

}  // namespace wrenfold::actors
