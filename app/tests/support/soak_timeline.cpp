/*
 * Puts the fakes' events and the program's log lines on one wall clock and prints them as one
 * listing. Events enter the timeline under a mutex, and readers get a sorted copy; the log is
 * parsed from the captured output in one pass, each line stamped from its own front or from the
 * line before. The renderer takes both lists, keeps what lies in a window, and merges them by time
 * with offsets from a chosen origin.
 */
#include "app/tests/support/soak_timeline.hpp"

#include <algorithm>
#include <ctime>
#include <optional>

#include <fmt/format.h>

namespace wrenfold::testing::soak {

namespace {

// The wall clock less the steady one, taken once: the fakes' instants then line up with the
// program's log as long as nobody sets the clock during a run.
const std::chrono::nanoseconds kSteadyToWall =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()) -
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());

// "2025-06-01T12:34:56.123456Z" at the front of `line`.
std::optional<TimePoint> stamp(std::string_view line) {
    // The length check comes first, so the fixed positions read here and below all exist.
    if (line.size() < 27 || line[4] != '-' || line[10] != 'T' || line[19] != '.' || line[26] != 'Z') return std::nullopt;
    std::tm tm{};
    // Reads `n` digits from `at`; -1 at the first character that is no digit, which the check on
    // the time fields below turns into no stamp.
    const auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (line[i] < '0' || line[i] > '9') return -1;
            v = v * 10 + (line[i] - '0');
        }
        return v;
    };
    tm.tm_year = number(0, 4) - 1900;
    tm.tm_mon = number(5, 2) - 1;
    tm.tm_mday = number(8, 2);
    tm.tm_hour = number(11, 2);
    tm.tm_min = number(14, 2);
    tm.tm_sec = number(17, 2);
    const int micros = number(20, 6);
    if (micros < 0 || tm.tm_sec < 0 || tm.tm_min < 0 || tm.tm_hour < 0) return std::nullopt;
    // The stamp's Z means UTC; timegm reads the fields as such, where mktime would shift them by
    // the machine's time zone.
    const std::time_t seconds = timegm(&tm);
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::microseconds(micros);
}

}  // namespace

TimePoint wall(std::chrono::steady_clock::time_point at) {
    // With the wall clock at 1000 s and the steady one at 40 s when the offset was taken, a steady
    // 42 s becomes 1002 s.
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(at.time_since_epoch() + kSteadyToWall));
}

void Timeline::add(TimePoint at, std::string source, std::string text) {
    std::lock_guard lock(mutex_);
    events_.push_back({at, std::move(source), std::move(text)});
}

void Timeline::add_now(std::string source, std::string text) {
    add(std::chrono::system_clock::now(), std::move(source), std::move(text));
}

std::vector<Event> Timeline::events() const {
    std::lock_guard lock(mutex_);
    auto out = events_;
    // Callers pass their own times, so the order of adding need not be that of time; events of one
    // instant keep the order they were added in.
    std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return out;
}

std::vector<LogLine> read_log(std::string_view output) {
    std::vector<LogLine> lines;
    // Lines before the first stamp get the clock's epoch and so sort to the front.
    TimePoint last{};
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.empty()) continue;
        LogLine l;
        l.raw = std::string(line);
        if (const auto at = stamp(line)) {
            last = *at;
            std::string_view rest = line.substr(28);
            const auto blank = rest.find(' ');
            l.level = std::string(rest.substr(0, blank));
            rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
            const auto colon = rest.find(": ");
            // A target holds no blank: "wrenfold::actors::mevo: armed" splits at the colon, while
            // "link lost: retrying" stays whole as text with an empty target.
            if (colon != std::string_view::npos && rest.substr(0, colon).find(' ') == std::string_view::npos) {
                l.target = std::string(rest.substr(0, colon));
                rest = rest.substr(colon + 2);
            }
            l.text = std::string(rest);
        } else {
            l.text = l.raw;
        }
        l.at = last;
        lines.push_back(std::move(l));
    }
    // Stability matters here: a continuation line shares its stamp with the line it belongs to and
    // must stay behind it.
    std::stable_sort(lines.begin(), lines.end(), [](const LogLine& a, const LogLine& b) { return a.at < b.at; });
    return lines;
}

std::string since(TimePoint at, TimePoint origin) {
    // The sign is always written: 1.5 s before the origin gives "-1.500 s".
    return fmt::format("{:+.3f} s", std::chrono::duration<double>(at - origin).count());
}

std::string render(const std::vector<Event>& events, const std::vector<LogLine>& log, TimePoint from, TimePoint to,
                   TimePoint origin) {
    struct Row {
        TimePoint at;
        int order;  // the fakes before the program at one instant
        std::string text;
    };
    std::vector<Row> rows;
    for (const auto& e : events)
        if (e.at >= from && e.at <= to) rows.push_back({e.at, 0, fmt::format("{:>11}  [{}] {}", since(e.at, origin), e.source, e.text)});
    // The Mevo's frames say little of shots but their texts ("BALL TRIGGER", "PROCESSED",
    // "ARMED"): the rest (the handshake, configurations, keepalives every 3 s) is left out.
    const auto keepalive = [](const LogLine& l) {
        const bool frame = l.text.find(" send >> ") != std::string::npos || l.text.find(" recv << ") != std::string::npos;
        // This test comes before the prefixes below, so a frame is judged by "Text(" alone.
        if (frame) return l.text.find("Text(") == std::string::npos;
        return l.text.starts_with("poll -> Keepalive(") || l.text.starts_with("poll -> Message(");
    };
    for (const auto& l : log)
        if (l.at >= from && l.at <= to && !keepalive(l)) {
            std::string target = l.target;
            // Keeps the last part of the target: "wrenfold::actors::mevo" prints as "mevo".
            if (const auto last = target.rfind("::"); last != std::string::npos) target = target.substr(last + 2);
            std::string text = l.text.size() > 300 ? l.text.substr(0, 300) + " ..." : l.text;
            rows.push_back({l.at, 1,
                            fmt::format("{:>11}    program {} {}{}{}", since(l.at, origin), l.level, target,
                                        target.empty() ? "" : ": ", text)});
        }
    // Rows went in as all events, then all log lines; the sort interleaves them, and `order`
    // settles equal times.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
    std::string out;
    for (const auto& r : rows) out += r.text + "\n";
    return out;
}

}  // namespace wrenfold::testing::soak
