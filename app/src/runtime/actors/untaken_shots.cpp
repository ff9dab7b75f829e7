/*
 * Tallies shots by what was running when they began and releases the tally as one text per period.
 * count fills it, due tells when it may be told, and take builds the text, empties the tally and
 * starts the next period.
 */
#include "app/src/runtime/actors/untaken_shots.hpp"

#include <fmt/format.h>

namespace wrenfold::actors {

void UntakenShots::count(std::string_view during) {
    for (auto& [what, n] : counted_) {
        if (what == during) {
            ++n;
            return;
        }
    }
    counted_.emplace_back(std::string(during), 1);
}

std::optional<UntakenShots::Clock::time_point> UntakenShots::due() const {
    if (counted_.empty()) return std::nullopt;
    // Before the first text the earliest possible time is due, so take passes its time check at
    // once.
    if (!last_told_) return Clock::time_point::min();
    return *last_told_ + period_;
}

std::optional<std::string> UntakenShots::take(std::string_view id, Clock::time_point now, bool all) {
    const auto at = due();
    // `all` skips only the time check; an empty tally still yields nothing.
    if (!at || (!all && now < *at)) return std::nullopt;
    std::string text = untaken_text(id, counted_);
    counted_.clear();
    last_told_ = now;
    return text;
}

std::string untaken_text(std::string_view id, const std::vector<std::pair<std::string, std::uint64_t>>& counted) {
    std::uint64_t shots = 0;
    for (const auto& c : counted) shots += c.second;
    std::string during;
    for (std::size_t i = 0; i < counted.size(); ++i) {
        // Three entries read "a (1), b (2) and c (1)".
        if (i > 0) during += i + 1 == counted.size() ? " and " : ", ";
        during += counted[i].first;
        if (counted.size() > 1) during += fmt::format(" ({})", counted[i].second);
    }
    return fmt::format("{} {} the device began during {} could not be taken and may be lost: {}", shots,
                       shots == 1 ? "shot" : "shots", during, id);
}

}  // namespace wrenfold::actors
