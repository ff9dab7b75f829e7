#pragma once
// Shots a device began that its session could not take, named in groups: the first at once,
// then at most one text a period with the count of what came meanwhile, by what was running
// when each began. A flood of them costs one line and one alert a period, and none goes
// untold. It lives for the actor's thread, so that a group spans sessions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenfold::actors {

class UntakenShots {
public:
    using Clock = std::chrono::steady_clock;

    explicit UntakenShots(std::chrono::milliseconds period) : period_(period) {}

    // One more, begun during `during` ("the handshake").
    void count(std::string_view during);
    // The text naming what is counted on the device `id`, when there is any and its time has
    // come (`now`, or at once when `all`); the count starts over.
    std::optional<std::string> take(std::string_view id, Clock::time_point now, bool all = false);
    // When the next text is due, while any is counted.
    std::optional<Clock::time_point> due() const;

private:
    std::chrono::milliseconds period_;
    std::vector<std::pair<std::string, std::uint64_t>> counted_;  // in the order of their first
    std::optional<Clock::time_point> last_told_;
};

// "1 shot the device began during the handshake could not be taken and may be lost: mevo.0",
// "3 shots the device began during the handshake (1) and the disarm (2) could not be taken and
// may be lost: mevo.0".
std::string untaken_text(std::string_view id, const std::vector<std::pair<std::string, std::uint64_t>>& counted);

}  // namespace wrenfold::actors
