#pragma once
// The soak's timeline: what the fakes did (the schedule's steps, what reached the program, GSPro's
// connections and what it read), each with the time it happened, and the program's log lines by
// the times they carry; shown together, in time order, around the moment a violation concerns.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::testing::soak {

using TimePoint = std::chrono::system_clock::time_point;

// A steady-clock instant (the fakes keep those) on the wall clock the program's log uses.
TimePoint wall(std::chrono::steady_clock::time_point at);

struct Event {
    TimePoint at;
    std::string source;  // "schedule", "mevo", "r10", "square", "openconnect", "gspro"
    std::string text;
};

class Timeline {
public:
    void add(TimePoint at, std::string source, std::string text);
    void add_now(std::string source, std::string text);
    std::vector<Event> events() const;

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// One line of the program's log, with the time it carries (a line without one, such as a
// multi-line text's continuation, takes the line's before it).
struct LogLine {
    TimePoint at;
    std::string level;   // "info", "warn", ...
    std::string target;  // "wrenfold::actors::mevo"
    std::string text;    // after the target
    std::string raw;
};
std::vector<LogLine> read_log(std::string_view output);

// The events and the log lines from `from` to `to`, in time order, each with its time from
// `origin` in seconds.
std::string render(const std::vector<Event>& events, const std::vector<LogLine>& log, TimePoint from, TimePoint to,
                   TimePoint origin);
// "+12.345 s" from `origin`.
std::string since(TimePoint at, TimePoint origin);

}  // namespace wrenfold::testing::soak
