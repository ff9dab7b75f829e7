#include "app/tests/support/soak_books.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "app/tests/support/in_doubt.hpp"

namespace wrenfold::testing::soak {

namespace {

using namespace std::chrono_literals;

// A fake notes when it delivered once its write returned: the program may have logged what it
// read of it a little earlier.
constexpr auto kSkew = 100ms;
// What the program may take beyond its own waits to act on what a device sent: reading it, and
// a sanitizer build on two busy cores, where one pass of a session's loop can take a second.
constexpr auto kSlack = 2s;
// A Bluetooth device whose Disconnect hangs is let go after this; a save may wait for it.
constexpr auto kLetGo = 2s;
// A "PROCESSED" without its trigger is a shot under way this long at most.
constexpr auto kShotBound = 30s;

// How the program names a shot that may be lost.
enum class Naming {
    Link,      // the GSPro link: "... may not have reached GSPro: mevo.0 #3"
    CutOff,    // "mevo.0 shot #3 was cut off before its result (...); it is lost"
    UnderWay,  // "a shot under way on mevo.0 was cut off before its result (...); it is lost"
    Untaken,   // "2 shots the device began during the handshake could not be taken and may be lost: mevo.0"
    NoResult,  // "mevo.0 shot #3 had no result before the next ball trigger; it is lost"
    NoFlight,  // the Mevo's "shot #3 processed but no flight result (D4 or E8)"
};

struct Named {
    Naming kind;
    Monitor monitor;
    std::optional<std::uint32_t> number;
    std::uint64_t count = 1;
    TimePoint at;
    std::string line;
};

// A shot the program says it took, with its number in the device's session.
struct ShotLine {
    Monitor monitor;
    std::uint32_t number;
    TimePoint at;
    std::optional<std::size_t> shot;  // into the books' shots
};

std::optional<Monitor> monitor_of_id(std::string_view id) {
    for (const auto m : kMonitors)
        if (section_id(m) == id) return m;
    return std::nullopt;
}

std::optional<Monitor> monitor_of_target(std::string_view target) {
    if (target == "wrenfold::actors::mevo") return Monitor::Mevo;
    if (target == "wrenfold::actors::r10") return Monitor::R10;
    if (target == "wrenfold::actors::square") return Monitor::Square;
    if (target == "wrenfold::actors::openconnect") return Monitor::OpenConnect;
    return std::nullopt;
}

// The unsigned number at `text[i]`, moving `i` past it.
std::optional<std::uint64_t> number_at(std::string_view text, std::size_t& i) {
    const std::size_t from = i;
    std::uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    if (i == from) return std::nullopt;
    return n;
}

// The decimal at `text[i]` ("68.5"), moving `i` past it.
std::optional<double> decimal_at(std::string_view text, std::size_t& i) {
    const std::size_t from = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == '-')) ++i;
    if (i == from) return std::nullopt;
    try {
        return std::stod(std::string(text.substr(from, i - from)));
    } catch (...) {
        return std::nullopt;
    }
}

// "<id> shot #<n><rest>" at the start of `text`.
std::optional<std::pair<Monitor, std::uint32_t>> id_and_number(std::string_view text, std::string_view rest) {
    const auto blank = text.find(" shot #");
    if (blank == std::string_view::npos) return std::nullopt;
    const auto m = monitor_of_id(text.substr(0, blank));
    std::size_t i = blank + 7;
    const auto n = number_at(text, i);
    if (!m || !n || text.substr(i, rest.size()) != rest) return std::nullopt;
    return std::pair{*m, static_cast<std::uint32_t>(*n)};
}

std::string shot_name(const Shot& s) { return fmt::format("{} shot {}", section_id(s.monitor), s.number); }

std::string describe_receipt(const Receipt& r, TimePoint origin) {
    const auto& m = r.message;
    std::string out = fmt::format("GSPro connection {} read #{} ({:.3f} mph{}) at {}", r.connection, m.shot_number,
                                  m.ball_data.speed, m.shot_data_options.contains_club_data ? ", with club data" : "",
                                  since(r.at, origin));
    out += r.answered ? fmt::format(", answered at {}", since(*r.answered_at, origin)) : std::string(", never answered");
    if (!r.heartbeats_answered) out += ", heartbeats unanswered";
    if (r.connection_ended) out += fmt::format(", the connection ended at {}", since(*r.connection_ended, origin));
    return out;
}

}  // namespace

Tally& Tally::operator+=(const Tally& o) {
    sent += o.sent;
    delivered += o.delivered;
    at_gspro += o.at_gspro;
    named += o.named;
    by_design += o.by_design;
    not_owed += o.not_owed;
    violations += o.violations;
    return *this;
}

std::string books_text(const std::map<Monitor, Tally>& tallies) {
    std::string out = fmt::format("{:<22}{:>6}{:>11}{:>10}{:>7}{:>11}{:>10}{:>12}\n", "monitor", "sent", "delivered",
                                  "at GSPro", "named", "by design", "not owed", "violations");
    Tally all;
    for (const auto m : kMonitors) {
        const auto it = tallies.find(m);
        const Tally t = it == tallies.end() ? Tally{} : it->second;
        all += t;
        out += fmt::format("{:<22}{:>6}{:>11}{:>10}{:>7}{:>11}{:>10}{:>12}\n", section_id(m), t.sent, t.delivered,
                           t.at_gspro, t.named, t.by_design, t.not_owed, t.violations);
    }
    out += fmt::format("{:<22}{:>6}{:>11}{:>10}{:>7}{:>11}{:>10}{:>12}\n", "all", all.sent, all.delivered, all.at_gspro,
                       all.named, all.by_design, all.not_owed, all.violations);
    return out;
}

std::string Verdict::books() const { return books_text(tallies); }

Shot& Books::shot(Monitor m, std::uint32_t number) {
    for (auto& s : shots_)
        if (s.monitor == m && s.number == number) return s;
    shots_.push_back(Shot{m, number, shot_values(m, number)});
    return shots_.back();
}

void Books::close_cut(Monitor m, const std::string& why, TimePoint to) {
    for (auto& c : cuts_)
        if (c.monitor == m && c.why == why && !c.to) c.to = to;
}

bool Books::owed(const Shot& s, const std::vector<TimePoint>& mevo_ends, std::string& why) const {
    const auto say = [&](std::string text) {
        why = std::move(text);
        return false;
    };
    if (!s.delivered) return say(s.sent ? "not on the wire" + (s.undelivered.empty() ? "" : ": " + s.undelivered) : "never sent");
    const TimePoint at = *s.delivered;
    const bool bluetooth = s.monitor == Monitor::R10 || s.monitor == Monitor::Square;
    for (const auto& c : cuts_) {
        if (c.monitor && *c.monitor != s.monitor) continue;
        if (at >= c.from && (!c.to || at < *c.to)) return say(c.why);
        if (bluetooth && at < c.from && at + c.in_transit >= c.from)
            return say(fmt::format("delivered {:.0f} ms before the cut ({}), perhaps still on its way through D-Bus",
                                   std::chrono::duration<double, std::milli>(c.from - at).count(), c.why));
    }
    if (s.monitor == Monitor::Mevo && s.lone_processed) {
        // A "PROCESSED" without its trigger is a shot whose results are owed for 30 s: owed when
        // they came, or when its session ended before them and before the device's next swing.
        // A stray one that nothing followed while its session ran owes nothing.
        if (s.results && *s.results < at + kShotBound) return true;
        std::optional<TimePoint> end, next;
        for (const auto e : mevo_ends)
            if (e > at && (!end || e < *end)) end = e;
        for (const auto& o : shots_)
            if (o.monitor == Monitor::Mevo && o.delivered && *o.delivered > at && (!next || *o.delivered < *next))
                next = o.delivered;
        if (end && *end < at + kShotBound && (!next || *end < *next)) {
            why = fmt::format("its session ended {:.3f} s after it, before its results",
                              std::chrono::duration<double>(*end - at).count());
            return true;
        }
        return say("a \"PROCESSED\" that nothing followed while its session ran");
    }
    return true;
}

TimePoint Books::reported(const Shot& s) const {
    if (s.monitor == Monitor::Mevo && s.results) return *s.results;
    return *s.delivered;
}

void Books::judge_restarts(const std::vector<LogLine>& log, TimePoint origin, Verdict& v) const {
    for (const auto& save : restart_saves_) {
        // Due at once, or once the swings under way are whole: each swing begun before the
        // restart was due (with the slack) holds it until its report is whole, 30 s at most (a
        // bare "PROCESSED" until its re-arm); a device being let go holds it up to 2 s.
        TimePoint due = save.posted;
        std::string held;
        for (const auto& d : disconnects_)
            if (d.monitor == save.monitor && d.at <= save.posted && d.at + kLetGo > due) {
                due = d.at + kLetGo;
                held = fmt::format(", its device let go from {}", since(d.at, origin));
            }
        for (bool longer = true; longer;) {
            longer = false;
            for (const auto& w : swings_) {
                if (w.monitor != save.monitor || w.began > due + kSlack) continue;
                TimePoint until = w.began + w.holds;
                // A bare "PROCESSED" whose results came before its re-arm is a shot as any other:
                // it holds the save until it is whole (the drain after results no "IDLE" ends).
                if (w.report && *w.report < until) until = w.began + kShotBound;
                if (w.whole && *w.whole < until) until = *w.whole;
                if (w.rest && *w.rest < until) until = *w.rest;
                if (until > due) {
                    due = until;
                    held = fmt::format(", a swing under way ({}) from {} until {}", w.how, since(w.began, origin),
                                       since(until, origin));
                    longer = true;
                }
            }
        }
        const TimePoint deadline = due + kSlack;
        // The restart: the line that says so, the session going on with the settings put back, or
        // a session starting (a save between sessions starts the next at once).
        std::optional<TimePoint> restarted;
        for (const auto& l : log) {
            if (l.at + kSkew < save.posted || l.level != "info" || monitor_of_target(l.target) != save.monitor) continue;
            const std::string_view text = l.text;
            if (text == "settings changed: starting a new session" || text == "settings changed back: the session goes on" ||
                (save.monitor == Monitor::Mevo && text.starts_with("connecting to ")) ||
                (save.monitor == Monitor::Square && text.starts_with("searching for Square Golf device"))) {
                restarted = l.at;
                break;
            }
        }
        if (restarted && *restarted <= deadline) continue;
        // A stop or a removal first owes no restart.
        bool ended = false;
        for (const auto& c : cuts_)
            if (c.ends_section && (!c.monitor || *c.monitor == save.monitor) && c.from >= save.posted && c.from <= deadline)
                ended = true;
        if (ended) continue;
        if (!restarted && std::none_of(log.begin(), log.end(), [&](const LogLine& l) { return l.at > deadline; }))
            continue;  // the log ends before the restart was due
        ++v.tallies[save.monitor].violations;
        v.violations.push_back(
            {fmt::format("{} at {}: {} (due by {}{}, with {:.0f} s for the program to read and act)", save.what,
                         since(save.posted, origin),
                         restarted ? "its new session began only at " + since(*restarted, origin)
                                   : std::string("its new session never began"),
                         since(deadline, origin), held, std::chrono::duration<double>(kSlack).count()),
             save.posted, save.monitor});
    }
}

Verdict Books::judge(const std::vector<Receipt>& receipts, const std::vector<LogLine>& log, TimePoint origin) const {
    Verdict v;
    const auto find_shot = [&](Monitor m, std::uint32_t n) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < shots_.size(); ++i)
            if (shots_[i].monitor == m && shots_[i].number == n) return i;
        return std::nullopt;
    };
    // One not of a shot sent (a name or a message no shot accounts for) counts for its monitor.
    const auto violation = [&](std::string text, TimePoint around, std::optional<Monitor> m) {
        if (m) ++v.tallies[*m].violations;
        v.violations.push_back({std::move(text), around, m});
    };

    // What GSPro read, by the values that tell the shots apart.
    std::vector<std::vector<std::size_t>> at_gspro(shots_.size());
    std::vector<std::string> changed(shots_.size());
    for (std::size_t ri = 0; ri < receipts.size(); ++ri) {
        const auto& r = receipts[ri];
        const auto id = shot_of_speed(r.message.ball_data.speed);
        const auto s = id ? find_shot(id->first, id->second) : std::nullopt;
        if (!s) {
            violation("GSPro read a shot no fake sent: " + describe_receipt(r, origin), r.at,
                      id ? std::optional<Monitor>(id->first) : std::nullopt);
            continue;
        }
        at_gspro[*s].push_back(ri);
        const auto& want = shots_[*s].values;
        const auto& ball = r.message.ball_data;
        if (std::abs(ball.speed - want.speed_mph) > 0.02)
            changed[*s] += fmt::format(" ball speed {:.3f} mph, sent {:.3f};", ball.speed, want.speed_mph);
        if (want.back_spin && std::abs(ball.back_spin - *want.back_spin) > 0.5)
            changed[*s] += fmt::format(" back spin {:.0f} rpm, sent {:.0f};", ball.back_spin, *want.back_spin);
        if (want.carry_m && (!ball.carry_distance || std::abs(*ball.carry_distance - *want.carry_m / 0.9144) > 0.01))
            changed[*s] += fmt::format(" carry {:.2f} yd, sent {:.2f};", ball.carry_distance.value_or(0), *want.carry_m / 0.9144);
    }

    // What the log says: each device's sessions, the shots it took, the shots it named.
    std::map<Monitor, std::vector<TimePoint>> sessions;
    std::vector<ShotLine> lines;
    std::vector<Named> named;
    std::optional<std::size_t> square_shot_line;  // a Square "shot #N" whose ball line is next
    for (const auto& l : log) {
        const std::string_view text = l.text;
        if (text.find("did not end in time") != std::string_view::npos)
            violation("a thread did not end in time: " + l.raw, l.at, std::nullopt);
        const auto target = monitor_of_target(l.target);
        if (target && l.level == "info") {
            std::size_t i = 0;
            // A Bluetooth session's numbers start with its connect: the link the last one left is
            // read, and its shots numbered on, until the search takes the device.
            if ((*target == Monitor::Mevo && text.starts_with("connecting to ")) ||
                (*target == Monitor::R10 && text.starts_with("connected to R10 at ")) ||
                (*target == Monitor::Square && text.starts_with("connected to ")))
                sessions[*target].push_back(l.at);
            if (*target == Monitor::Mevo && text.starts_with("shot #")) {
                i = 6;
                const auto n = number_at(text, i);
                const auto ball = text.find("ball=");
                if (n && ball != std::string_view::npos && (text.substr(i, 6) == " (D4):" || text.substr(i, 6) == " (E8):")) {
                    std::size_t b = ball + 5;
                    const auto mph = decimal_at(text, b);
                    const auto id = mph ? shot_of_speed(*mph) : std::nullopt;
                    lines.push_back({Monitor::Mevo, static_cast<std::uint32_t>(*n), l.at,
                                     id && id->first == Monitor::Mevo ? find_shot(Monitor::Mevo, id->second) : std::nullopt});
                }
            } else if (*target == Monitor::R10 && text.starts_with("shot #")) {
                i = 6;
                const auto n = number_at(text, i);
                if (n && text.substr(i, 12) == " (device_id=") {
                    i += 12;
                    const auto device_id = number_at(text, i);
                    lines.push_back({Monitor::R10, static_cast<std::uint32_t>(*n), l.at,
                                     device_id && *device_id > 1000 ? find_shot(Monitor::R10, static_cast<std::uint32_t>(*device_id - 1000))
                                                                   : std::nullopt});
                }
            } else if (*target == Monitor::Square && text.starts_with("shot #")) {
                i = 6;
                if (const auto n = number_at(text, i); n && i == text.size()) {
                    lines.push_back({Monitor::Square, static_cast<std::uint32_t>(*n), l.at, std::nullopt});
                    square_shot_line = lines.size() - 1;
                }
            } else if (*target == Monitor::Square && text.starts_with("  ball: ") && square_shot_line) {
                i = 8;
                const auto mph = decimal_at(text, i);
                const auto id = mph ? shot_of_speed(*mph) : std::nullopt;
                if (id && id->first == Monitor::Square) lines[*square_shot_line].shot = find_shot(Monitor::Square, id->second);
                square_shot_line.reset();
            } else if (*target == Monitor::OpenConnect && text.starts_with("openconnect <- shot #")) {
                i = 21;
                const auto n = number_at(text, i);
                if (n && *n > 1000)
                    lines.push_back({Monitor::OpenConnect, static_cast<std::uint32_t>(*n), l.at,
                                     find_shot(Monitor::OpenConnect, static_cast<std::uint32_t>(*n - 1000))});
            }
        }
        if (l.level != "warning" && l.level != "warn") continue;
        for (const std::string_view happened : {std::string_view("may not have reached GSPro"),
                                                std::string_view("lost parts while this receiver lagged and was not sent"),
                                                std::string_view("lost parts while this receiver lagged and were not sent")})
            for (const auto& [id, numbers] : named_in_doubt(text, happened))
                if (const auto m = monitor_of_id(id))
                    for (const auto n : numbers) named.push_back({Naming::Link, *m, n, 1, l.at, l.raw});
        if (const auto cut = id_and_number(text, " was cut off before its result")) {
            named.push_back({Naming::CutOff, cut->first, cut->second, 1, l.at, l.raw});
        } else if (const auto none = id_and_number(text, " had no result before the next ball trigger")) {
            named.push_back({Naming::NoResult, none->first, none->second, 1, l.at, l.raw});
        } else if (text.starts_with("a shot under way on ")) {
            const auto blank = text.find(' ', 20);
            if (const auto m = monitor_of_id(text.substr(20, blank - 20)))
                named.push_back({Naming::UnderWay, *m, std::nullopt, 1, l.at, l.raw});
        } else if (const auto untaken = named_untaken(text)) {
            if (const auto m = monitor_of_id(untaken->monitor))
                named.push_back({Naming::Untaken, *m, std::nullopt, untaken->shots, l.at, l.raw});
        } else if (target == Monitor::Mevo && text.starts_with("shot #") &&
                   text.find(" processed but no flight result") != std::string_view::npos) {
            std::size_t i = 6;
            if (const auto n = number_at(text, i))
                named.push_back({Naming::NoFlight, Monitor::Mevo, static_cast<std::uint32_t>(*n), 1, l.at, l.raw});
        }
    }

    // Which shots are owed, and why (not): the Mevo's sessions ended where the schedule ended
    // them, and where the log shows.
    std::vector<TimePoint> mevo_ends = mevo_ends_;
    for (const auto& l : log)
        if (monitor_of_target(l.target) == Monitor::Mevo &&
            (l.text == "settings changed: starting a new session" || l.text.starts_with("session error") ||
             l.text.starts_with("no events for ") || l.text == "device disconnected"))
            mevo_ends.push_back(l.at);
    std::vector<char> owes(shots_.size());
    std::vector<std::string> whys(shots_.size());
    for (std::size_t s = 0; s < shots_.size(); ++s) owes[s] = owed(shots_[s], mevo_ends, whys[s]);

    // Each name tied to the shot it names.
    struct Assigned {
        std::size_t named;
        std::optional<std::size_t> receipt;  // a link's name of a shot GSPro read
    };
    std::vector<std::vector<Assigned>> names_of(shots_.size());
    std::vector<std::uint64_t> left(named.size());
    for (std::size_t i = 0; i < named.size(); ++i) left[i] = named[i].count;
    const auto unresolved = [&](std::size_t s) { return at_gspro[s].empty() && names_of[s].empty(); };
    const auto start_of = [&](std::size_t s) { return shots_[s].delivered ? shots_[s].delivered : shots_[s].sent; };
    const auto session_of = [&](Monitor m, TimePoint t) {
        TimePoint start{};
        for (const auto at : sessions[m])
            if (at <= t) start = at;
        return start;
    };
    const auto assign = [&](std::size_t n, std::size_t s, std::optional<std::size_t> receipt = std::nullopt) {
        names_of[s].push_back({n, receipt});
        --left[n];
    };
    const auto numbered = [](Naming k) { return k == Naming::CutOff || k == Naming::NoResult || k == Naming::NoFlight; };
    // Whether GSPro's reading of a shot leaves it in doubt by design: never answered; or on a
    // connection that left heartbeats unanswered; or answered as the connection ended.
    const auto in_doubt = [&](const Receipt& r) {
        return !r.answered || !r.heartbeats_answered ||
               (r.connection_ended && r.answered_at && *r.answered_at + 200ms >= *r.connection_ended);
    };
    // A shot sent twice (a report the device sent again) may be named under each of its numbers.
    std::set<std::pair<std::size_t, std::uint32_t>> link_named;
    // The link's names, by the program's number: the shot the device logged last under it before
    // the name, the one GSPro may not have (never read, or in doubt) first; numbers start again
    // with each session, and the link names what it held last.
    for (std::size_t n = 0; n < named.size(); ++n) {
        const auto& x = named[n];
        if (x.kind != Naming::Link) continue;
        std::optional<std::size_t> best, fallback;
        for (auto l = lines.rbegin(); l != lines.rend(); ++l) {
            if (l->monitor != x.monitor || l->number != *x.number || l->at > x.at + kSkew || !l->shot ||
                link_named.contains({*l->shot, *x.number}))
                continue;
            if (!fallback) fallback = l->shot;
            const auto& read = at_gspro[*l->shot];
            if (read.empty() || std::any_of(read.begin(), read.end(), [&](std::size_t ri) { return in_doubt(receipts[ri]); })) {
                best = l->shot;
                break;
            }
        }
        if (!best) best = fallback;
        // Else by what GSPro read: the monitor's shot read last before the name under that number.
        std::optional<std::size_t> receipt;
        if (!best)
            for (std::size_t s = 0; s < shots_.size(); ++s) {
                if (shots_[s].monitor != x.monitor || link_named.contains({s, *x.number})) continue;
                for (const auto ri : at_gspro[s])
                    if (receipts[ri].message.shot_number == *x.number && receipts[ri].at <= x.at + kSkew &&
                        (!receipt || receipts[ri].at > receipts[*receipt].at)) {
                        receipt = ri;
                        best = s;
                    }
            }
        if (!best) continue;
        // GSPro's reading under that number (one in doubt first), else any.
        if (!receipt) {
            for (const auto ri : at_gspro[*best])
                if (receipts[ri].message.shot_number == *x.number && (!receipt || in_doubt(receipts[ri]))) receipt = ri;
            if (!receipt && !at_gspro[*best].empty()) receipt = at_gspro[*best].front();
        }
        link_named.insert({*best, *x.number});
        assign(n, *best, receipt);
    }
    // A device's names with a number: the shot its session logged under that number, else the
    // last one of the session's that nothing else accounts for.
    for (std::size_t n = 0; n < named.size(); ++n) {
        const auto& x = named[n];
        if (!numbered(x.kind)) continue;
        const auto session = session_of(x.monitor, x.at);
        for (auto l = lines.rbegin(); l != lines.rend(); ++l)
            if (l->monitor == x.monitor && l->number == *x.number && l->at >= session && l->at <= x.at && l->shot) {
                assign(n, *l->shot);
                break;
            }
    }
    // Else the session's latest shot that nothing accounts for; for a name without a number, one
    // that is owed (a shot the device had not begun on the wire before the cut is another's).
    const auto latest_unresolved = [&](Monitor m, TimePoint from, TimePoint to, bool only_owed) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        for (std::size_t s = 0; s < shots_.size(); ++s) {
            const auto start = start_of(s);
            if (shots_[s].monitor != m || !start || *start < from || *start > to + kSkew || !unresolved(s)) continue;
            if (only_owed && !owes[s]) continue;
            if (!best || *start > *start_of(*best)) best = s;
        }
        return best;
    };
    for (std::size_t n = 0; n < named.size(); ++n) {
        const auto& x = named[n];
        if (left[n] == 0 || !(numbered(x.kind) || x.kind == Naming::UnderWay)) continue;
        if (const auto s = latest_unresolved(x.monitor, session_of(x.monitor, x.at), x.at, x.kind == Naming::UnderWay)) assign(n, *s);
    }
    // Counts of shots begun that the device could not take: those begun within the seconds
    // before that nothing else accounts for and that are owed, the earliest first.
    for (std::size_t n = 0; n < named.size(); ++n) {
        const auto& x = named[n];
        if (x.kind != Naming::Untaken) continue;
        while (left[n] > 0) {
            std::optional<std::size_t> best;
            for (std::size_t s = 0; s < shots_.size(); ++s) {
                const auto start = start_of(s);
                if (shots_[s].monitor != x.monitor || !start || *start < x.at - 8s || *start > x.at + kSkew || !unresolved(s) ||
                    !owes[s])
                    continue;
                if (!best || *start < *start_of(*best)) best = s;
            }
            if (!best) break;
            assign(n, *best);
        }
    }
    // A name without a number that no shot unaccounted for took: a swing the device really had
    // under way then (begun, neither its report nor the device at rest on the wire), else the
    // shot of that time GSPro has, whose violation it is.
    std::set<std::size_t> swing_named;
    const auto open_swing = [&](Monitor m, TimePoint from, TimePoint at) -> std::optional<std::size_t> {
        for (std::size_t w = 0; w < swings_.size(); ++w) {
            const auto& sw = swings_[w];
            if (sw.monitor != m || swing_named.contains(w) || sw.began < from || sw.began > at + kSkew) continue;
            if ((sw.report && *sw.report <= at) || (sw.rest && *sw.rest <= at) || sw.began + kShotBound < at) continue;
            return w;
        }
        return std::nullopt;
    };
    const auto latest_at_gspro = [&](Monitor m, TimePoint from, TimePoint to) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        for (std::size_t s = 0; s < shots_.size(); ++s) {
            const auto start = start_of(s);
            if (shots_[s].monitor != m || !start || *start < from || *start > to + kSkew || at_gspro[s].empty()) continue;
            if (std::any_of(names_of[s].begin(), names_of[s].end(), [](const Assigned& a) { return !a.receipt; })) continue;
            if (!best || *start > *start_of(*best)) best = s;
        }
        return best;
    };
    for (std::size_t n = 0; n < named.size(); ++n) {
        const auto& x = named[n];
        if (x.kind != Naming::UnderWay && x.kind != Naming::Untaken) continue;
        const TimePoint from = x.kind == Naming::UnderWay ? session_of(x.monitor, x.at) : x.at - 8s;
        while (left[n] > 0) {
            const auto w = open_swing(x.monitor, from, x.at);
            if (!w) break;
            swing_named.insert(*w);
            const auto shot = swings_[*w].shot;
            const auto s = shot ? find_shot(x.monitor, *shot) : std::nullopt;
            if (s) assign(n, *s);
            else --left[n];
        }
        while (left[n] > 0) {
            const auto s = latest_at_gspro(x.monitor, from, x.at);
            if (!s) break;
            assign(n, *s);
        }
    }
    for (std::size_t n = 0; n < named.size(); ++n)
        if (left[n] > 0)
            violation(fmt::format("the program named {} that no shot sent accounts for: {}",
                                  left[n] == 1 ? std::string("a shot") : fmt::format("{} shots", left[n]), named[n].line),
                      named[n].at, named[n].monitor);

    // The invariant, shot by shot.
    for (std::size_t s = 0; s < shots_.size(); ++s) {
        const Shot& shot = shots_[s];
        Tally& t = v.tallies[shot.monitor];
        if (!shot.sent) continue;
        ++t.sent;
        const std::string& why = whys[s];
        const bool is_owed = owes[s];
        const std::size_t gspro = at_gspro[s].size();
        std::size_t by_design = 0, wrongly = 0, device_names = 0;
        for (const auto& a : names_of[s]) {
            if (!a.receipt) {
                ++device_names;
                continue;
            }
            in_doubt(receipts[*a.receipt]) ? ++by_design : ++wrongly;
        }
        const std::size_t names = names_of[s].size();
        std::vector<std::string> faults;
        if (!changed[s].empty()) faults.push_back("at GSPro with other values:" + changed[s]);
        if (gspro > 1) faults.push_back(fmt::format("at GSPro {} times", gspro));
        if (wrongly > 0) faults.push_back("named as perhaps not reaching GSPro, which had answered it");
        if (gspro > 0 && device_names > 0) faults.push_back("at GSPro and named as lost");
        if (names > 1) faults.push_back(fmt::format("named {} times", names));
        if (is_owed && gspro == 0 && names == 0) faults.push_back("neither at GSPro nor named");
        if (is_owed && gspro > 0) {
            // Late: GSPro read it later than the program's own waits and the slack allow, though
            // GSPro was connected and prompt all the while, and nothing the program waits for (a
            // write that hangs, a silent Mevo's answer, a stop, the section going) came between.
            const TimePoint ready = reported(shot);
            const TimePoint due = ready + shot.may_wait + kSlack;
            TimePoint first = receipts[at_gspro[s].front()].at;
            for (const auto ri : at_gspro[s]) first = std::min(first, receipts[ri].at);
            const bool prompt = std::any_of(prompt_.begin(), prompt_.end(), [&](const Window& w) {
                return w.from <= ready && (!w.to || *w.to >= due);
            });
            const bool waited = std::any_of(waits_.begin(), waits_.end(), [&](const Wait& w) {
                return w.monitor == shot.monitor && w.from <= due && w.to >= ready;
            });
            const bool cut = std::any_of(cuts_.begin(), cuts_.end(), [&](const Cut& c) {
                return (!c.monitor || *c.monitor == shot.monitor) && c.from <= due && (!c.to || *c.to >= ready);
            });
            if (first > due && prompt && !waited && !cut)
                faults.push_back(fmt::format("at GSPro {:.3f} s after its report came, later than the {:.0f} s the program may "
                                             "take (its own waits, and time to read and act) while GSPro was connected and prompt",
                                             std::chrono::duration<double>(first - ready).count(),
                                             std::chrono::duration<double>(shot.may_wait + kSlack).count()));
        }
        if (is_owed) ++t.delivered;
        else ++t.not_owed;
        if (!faults.empty()) {
            ++t.violations;
            std::string text = fmt::format("{} ({}, {:.3f} mph)", shot_name(shot), shot.how, shot.values.speed_mph);
            for (const auto& f : faults) text += ": " + f;
            text += fmt::format("\n    sent at {}", shot.sent ? since(*shot.sent, origin) : std::string("-"));
            text += shot.delivered ? fmt::format(", on the wire at {}", since(*shot.delivered, origin)) : ", never on the wire";
            if (shot.results) text += fmt::format(", its results at {}", since(*shot.results, origin));
            for (const auto at : shot.again) text += fmt::format(", again at {}", since(at, origin));
            text += is_owed ? ", owed" + (why.empty() ? "" : " (" + why + ")") : ", not owed (" + why + ")";
            for (const auto ri : at_gspro[s]) text += "\n    " + describe_receipt(receipts[ri], origin);
            for (const auto& a : names_of[s]) text += "\n    named: " + named[a.named].line;
            v.violations.push_back({std::move(text), start_of(s).value_or(origin), shot.monitor});
            continue;
        }
        if (!is_owed) continue;
        if (gspro == 1 && by_design == 1) ++t.by_design;
        else if (gspro == 1) ++t.at_gspro;
        else if (names == 1) ++t.named;
    }
    judge_restarts(log, origin, v);
    return v;
}

}  // namespace wrenfold::testing::soak
