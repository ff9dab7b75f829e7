#pragma once
// The shot soak's rig: the real program with every monitor at once (a simulated Mevo, the fake
// BlueZ with an R10 and a Square Omni, an Open Connect client), its web server for saves, and a
// fake GSPro that may answer late, drop the connection, go away and come back, and leave
// heartbeats unanswered. It carries one schedule out, stops the program with Ctrl-C, and hands
// over the books, what GSPro read, the program's log and the timeline.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/support/soak_books.hpp"
#include "app/tests/support/soak_schedule.hpp"
#include "app/tests/support/soak_timeline.hpp"

namespace wrenfold::testing::soak {

// How long the program may take to stop after Ctrl-C: a Bluetooth device whose Disconnect hangs
// is let go after 2 s, the GSPro link then waits up to 1 s for its answers, and a session's last
// read takes up to 0.3 s; the rest is room for a sanitizer build on two busy cores.
inline constexpr std::chrono::milliseconds kStopBound{6000};

struct Outcome {
    Books books;
    std::vector<Receipt> receipts;
    std::vector<LogLine> log;
    std::vector<Event> events;
    TimePoint origin;  // the schedule's start
    std::optional<int> exit_code;
    std::chrono::milliseconds stop_took{0};
    // What went wrong beside the shots: the program never ready, stopped late or badly.
    std::vector<std::string> problems;
};

// Runs `schedule` in `dir`.
Outcome run_soak(const std::filesystem::path& dir, const Schedule& schedule);

}  // namespace wrenfold::testing::soak
