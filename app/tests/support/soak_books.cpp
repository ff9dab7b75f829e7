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

bool Books::owed(const Shot& s, std::string* why) const {
    const auto say = [&](std::string text) {
        if (why) *why = std::move(text);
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
        // A "PROCESSED" without its trigger is a shot under way until the re-arm 3 s after it:
        // owed when its results came before the session ended, or the session ended well
        // before the re-arm; past it such a "PROCESSED" holds nothing, as the README says.
        std::optional<TimePoint> end;
        for (const auto e : mevo_ends_)
            if (e > at && (!end || e < *end)) end = e;
        if (s.results && (!end || *s.results < *end)) return true;
        if (end && *end < at + 2500ms) return true;
        return say(s.results ? "its results came after its session ended, past the re-arm"
                             : "a \"PROCESSED\" that nothing followed");
    }
    return true;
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
    const auto latest_unresolved = [&](Monitor m, TimePoint from, TimePoint to) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        for (std::size_t s = 0; s < shots_.size(); ++s) {
            const auto start = start_of(s);
            if (shots_[s].monitor != m || !start || *start < from || *start > to + kSkew || !unresolved(s)) continue;
            if (!best || *start > *start_of(*best)) best = s;
        }
        return best;
    };
    for (std::size_t n = 0; n < named.size(); ++n) {
        const auto& x = named[n];
        if (left[n] == 0 || !(numbered(x.kind) || x.kind == Naming::UnderWay)) continue;
        if (const auto s = latest_unresolved(x.monitor, session_of(x.monitor, x.at), x.at)) assign(n, *s);
    }
    // Counts of shots begun that the device could not take: those begun within the seconds
    // before that nothing else accounts for, the earliest first.
    for (std::size_t n = 0; n < named.size(); ++n) {
        const auto& x = named[n];
        if (x.kind != Naming::Untaken) continue;
        while (left[n] > 0) {
            std::optional<std::size_t> best;
            for (std::size_t s = 0; s < shots_.size(); ++s) {
                const auto start = start_of(s);
                if (shots_[s].monitor != x.monitor || !start || *start < x.at - 8s || *start > x.at + kSkew || !unresolved(s))
                    continue;
                if (!best || *start < *start_of(*best)) best = s;
            }
            if (!best) break;
            assign(n, *best);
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
        std::string why;
        const bool owes = owed(shot, &why);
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
        if (owes && gspro == 0 && names == 0) faults.push_back("neither at GSPro nor named");
        if (owes) ++t.delivered;
        else ++t.not_owed;
        if (!faults.empty()) {
            ++t.violations;
            std::string text = fmt::format("{} ({}, {:.3f} mph)", shot_name(shot), shot.how, shot.values.speed_mph);
            for (const auto& f : faults) text += ": " + f;
            text += fmt::format("\n    sent at {}", shot.sent ? since(*shot.sent, origin) : std::string("-"));
            text += shot.delivered ? fmt::format(", on the wire at {}", since(*shot.delivered, origin)) : ", never on the wire";
            if (shot.results) text += fmt::format(", its results at {}", since(*shot.results, origin));
            for (const auto at : shot.again) text += fmt::format(", again at {}", since(at, origin));
            text += owes ? ", owed" : ", not owed (" + why + ")";
            for (const auto ri : at_gspro[s]) text += "\n    " + describe_receipt(receipts[ri], origin);
            for (const auto& a : names_of[s]) text += "\n    named: " + named[a.named].line;
            v.violations.push_back({std::move(text), start_of(s).value_or(origin), shot.monitor});
            continue;
        }
        if (!owes) continue;
        if (gspro == 1 && by_design == 1) ++t.by_design;
        else if (gspro == 1) ++t.at_gspro;
        else if (names == 1) ++t.named;
    }
    return v;
}

}  // namespace wrenfold::testing::soak
