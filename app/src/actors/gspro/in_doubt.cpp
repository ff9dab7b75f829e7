/*
 * Words the notice that names shots whose fate is uncertain, grouped by monitor in order of first
 * appearance.
 */
#include "app/src/actors/gspro/in_doubt.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace wrenfold::actors::gspro {

// For a #1, b #7, a #2, a #4 and "lost" the text is "4 shots lost: a #1-#2, #4; b #7". Each outer
// step takes the first untold shot's monitor and marks all of its shots as told.
std::string in_doubt_text(std::string_view happened, const std::vector<ShotRef>& shots) {
    std::string text = fmt::format("{} {} {}:", shots.size(), shots.size() == 1 ? "shot" : "shots", happened);
    std::vector<bool> told(shots.size(), false);
    for (std::size_t first = 0; first < shots.size(); ++first) {
        if (told[first]) continue;
        const std::string& monitor = shots[first].monitor;
        text += fmt::format("{} {}", first == 0 ? "" : ";", monitor);
        // This monitor's numbers, a run of consecutive ones as one range.
        bool any = false;
        std::optional<std::uint32_t> run_start, run_end;
        const auto close_run = [&] {
            if (!run_start) return;
            text += fmt::format("{} #{}", any ? "," : "", *run_start);
            if (*run_end != *run_start) text += fmt::format("-#{}", *run_end);
            any = true;
        };
        for (std::size_t i = first; i < shots.size(); ++i) {
            if (told[i] || shots[i].monitor != monitor) continue;
            told[i] = true;
            const std::uint32_t n = shots[i].number;
            // Only a number one above the previous extends a run, so order matters and a duplicate
            // starts a new run. The UINT32_MAX check keeps the sum from wrapping to 0.
            if (run_end && *run_end != UINT32_MAX && n == *run_end + 1) {
                run_end = n;
                continue;
            }
            close_run();
            run_start = run_end = n;
        }
        close_run();
    }
    return text;
}

std::string unanswered_text(const std::vector<ShotRef>& shots) {
    return in_doubt_text("may not have reached GSPro", shots);
}

}  // namespace wrenfold::actors::gspro
