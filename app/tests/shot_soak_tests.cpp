// The shot soak: the real program with every monitor at once, driven by a schedule of shots,
// device states, faults, saves and club changes, then Ctrl-C. One invariant over the books the
// fakes keep: every shot a fake delivered is at GSPro once with the values sent, or named once
// with its monitor; never both (whatever the naming says), never neither; nothing at GSPro twice
// or unsent; a shot at GSPro soon after its report while GSPro is connected and prompt; a save's
// new session within the README's bound unless a swing is really under way; and the program
// exits 0 within the README's bounds for a stop. The schedules: random ones from fixed seeds, and
// fixed ones for the seams known to lose shots.
//
// At length: WRENFOLD_SOAK_SEED (the first seed) and WRENFOLD_SOAK_MINUTES run consecutive seeds
// until the minutes are spent, and print the books per monitor (scripts/soak).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/tests/support/soak_books.hpp"
#include "app/tests/support/soak_rig.hpp"
#include "app/tests/support/soak_schedule.hpp"
#include "app/tests/support/soak_timeline.hpp"
#include "app/tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold::testing;
using namespace wrenfold::testing::soak;

// How long a seed's schedule runs, 35 to 80 s: long enough for the faults to meet one another,
// short enough that a seed which shows a fault replays it quickly. A seed's schedule is the same
// wherever it runs.
std::chrono::seconds length_of(std::uint64_t seed) { return std::chrono::seconds(35 + (seed % 4) * 15); }

// The seeds the test command runs, 35 s each: between them saves of the Mevo's address and
// camera mode, the Square's address and zero-spin filter, GSPro's name, and the R10's range while
// its failed link is let go; the Mevo silent and its section removed, GSPro dropping the
// connection, club changes, and shots from every monitor throughout, the Bluetooth devices'
// states around them.
constexpr std::uint64_t kSeeds[] = {388, 908};

struct Judged {
    std::map<Monitor, Tally> tallies;
    std::size_t violations = 0;
    std::string report;  // the books, and each violation with its timeline
};

// Runs one schedule and judges it.
Judged soak(const std::filesystem::path& dir, const Schedule& schedule) {
    std::filesystem::create_directories(dir);
    const auto began = std::chrono::steady_clock::now();
    auto out = run_soak(dir, schedule);
    auto verdict = out.books.judge(out.receipts, out.log, out.origin);
    for (const auto& problem : out.problems) verdict.violations.push_back({problem, out.origin, std::nullopt});
    Judged j{verdict.tallies, verdict.violations.size(), {}};
    j.report = fmt::format("{}: {:.0f} s, stopped {:.3f} s after Ctrl-C\n{}", schedule.name,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                           std::chrono::duration<double>(out.stop_took).count(), verdict.books());
    if (verdict.violations.empty()) return j;
    j.report += fmt::format("\n{} violation(s) in {} (replay: {})\n", verdict.violations.size(), schedule.name,
                            schedule.seed ? fmt::format("scripts/soak {} 0", *schedule.seed)
                                          : fmt::format("shot_soak_tests --gtest_filter='*/{}'", schedule.name));
    std::size_t shown = 0;
    for (const auto& v : verdict.violations) {
        j.report += fmt::format("\nVIOLATION ({}): {}\n", schedule.name, v.text);
        if (++shown > 6) continue;  // the rest without their timelines
        j.report += fmt::format("  timeline from {} to {}:\n", since(v.around - 6s, out.origin), since(v.around + 6s, out.origin));
        j.report += render(out.events, out.log, v.around - 6s, v.around + 6s, out.origin);
    }
    j.report += "\nThe schedule (" + schedule.name + "):\n" + schedule.text();
    return j;
}

class ShotSoak : public TempDirTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ShotSoak, EveryShotIsAtGSProOnceOrNamedOnce) {
    const std::string& name = GetParam();
    const auto schedule = name.starts_with("Seed") ? random_schedule(std::stoull(name.substr(4)), length_of(std::stoull(name.substr(4))))
                                                   : fixed_schedule(name);
    alarm(600);  // the program, the daemon and the fakes die with this process
    const auto judged = soak(dir_ / name, schedule);
    alarm(0);
    std::cout << judged.report;
    EXPECT_EQ(judged.violations, 0u) << "the violations, their timelines and the schedule are above";
}

std::vector<std::string> every_schedule() {
    std::vector<std::string> names;
    for (const auto seed : kSeeds) names.push_back("Seed" + std::to_string(seed));
    for (const auto name : kFixedSchedules) names.emplace_back(name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Schedules, ShotSoak, ::testing::ValuesIn(every_schedule()),
                         [](const auto& info) { return info.param; });

// Consecutive seeds from WRENFOLD_SOAK_SEED until WRENFOLD_SOAK_MINUTES are spent (at least
// one); skipped without them.
class ShotSoakAtLength : public TempDirTest {};

TEST_F(ShotSoakAtLength, ConsecutiveSeeds) {
    const char* first = std::getenv("WRENFOLD_SOAK_SEED");
    const char* minutes = std::getenv("WRENFOLD_SOAK_MINUTES");
    if (!first || !minutes) GTEST_SKIP() << "WRENFOLD_SOAK_SEED and WRENFOLD_SOAK_MINUTES run it";
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::ratio<60>>(std::stod(minutes));
    std::map<Monitor, Tally> books;
    std::vector<std::string> seeds, failed;
    std::size_t violations = 0;
    // At least one seed: minutes of 0 replay the first.
    for (auto seed = std::stoull(first); seeds.empty() || std::chrono::steady_clock::now() < until; ++seed) {
        alarm(static_cast<unsigned>(length_of(seed).count()) + 600);
        const auto judged = soak(dir_ / ("seed-" + std::to_string(seed)), random_schedule(seed, length_of(seed)));
        alarm(0);
        std::cout << judged.report << std::flush;
        for (const auto& [m, t] : judged.tallies) books[m] += t;
        seeds.push_back(std::to_string(seed));
        if (judged.violations > 0) failed.push_back(std::to_string(seed));
        violations += judged.violations;
        std::filesystem::remove_all(dir_ / ("seed-" + std::to_string(seed)));
    }
    std::string ran;
    for (const auto& s : seeds) ran += (ran.empty() ? "" : " ") + s;
    std::string bad;
    for (const auto& s : failed) bad += (bad.empty() ? "" : " ") + s;
    std::cout << fmt::format("\nThe soak's books, {} seeds ({}):\n{}", seeds.size(), ran, books_text(books))
              << (failed.empty() ? "No violation.\n" : fmt::format("Seeds with violations: {}\n", bad));
    EXPECT_EQ(violations, 0u) << "seeds with violations: " << bad;
}

}  // namespace
