#include "app/tests/support/soak_schedule.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace wrenfold::testing::soak {

namespace {

using namespace std::chrono_literals;

// The program's own factor, for the log and for GSPro.
constexpr double kMphPerMps = 2.23694;
// Each monitor's grid: from its base, one shot every 0.2 mph, at most this many in a run.
constexpr double kGridStep = 0.2;
constexpr std::uint32_t kGridShots = 199;

double grid_base(Monitor m) {
    switch (m) {
        case Monitor::Mevo: return 60.1;
        case Monitor::R10: return 100.1;
        case Monitor::Square: return 140.1;
        case Monitor::OpenConnect: return 180.1;
    }
    return 0;
}

std::string_view monitor_word(Monitor m) {
    switch (m) {
        case Monitor::Mevo: return "Mevo";
        case Monitor::R10: return "R10";
        case Monitor::Square: return "Square";
        case Monitor::OpenConnect: return "Open Connect";
    }
    return "";
}

std::string_view call_word(Call c) {
    switch (c) {
        case Call::Write: return "write";
        case Call::Disconnect: return "Disconnect";
        case Call::StopScan: return "scan stop";
    }
    return "";
}

std::string seconds_text(milliseconds d) { return fmt::format("{:.3f} s", static_cast<double>(d.count()) / 1000); }

}  // namespace

std::string_view section_id(Monitor m) {
    switch (m) {
        case Monitor::Mevo: return "mevo.0";
        case Monitor::R10: return "r10.0";
        case Monitor::Square: return "square.0";
        case Monitor::OpenConnect: return "openconnect_server.0";
    }
    return "";
}

ShotValues shot_values(Monitor m, std::uint32_t shot) {
    const std::uint32_t k = (shot - 1) % kGridShots;
    const double mph = grid_base(m) + kGridStep * k;
    ShotValues v;
    switch (m) {
        case Monitor::Mevo:
            // Thousandths of a metre per second, cut toward zero on the wire.
            v.speed_mps = std::trunc(mph / kMphPerMps * 1000) / 1000;
            v.carry_m = 100 + 0.5 * k;
            break;
        case Monitor::R10:
            v.speed_mps = static_cast<float>(mph / kMphPerMps);
            v.back_spin = 2500 + 10 * k;
            break;
        case Monitor::Square:
            v.speed_mps = std::round(mph / kMphPerMps * 100) / 100;  // hundredths on the wire
            v.back_spin = 2000 + 10 * k;
            break;
        case Monitor::OpenConnect:
            v.speed_mph = mph;
            return v;
    }
    v.speed_mph = v.speed_mps * kMphPerMps;
    return v;
}

std::optional<std::pair<Monitor, std::uint32_t>> shot_of_speed(double speed_mph) {
    for (const auto m : kMonitors) {
        const double k = std::round((speed_mph - grid_base(m)) / kGridStep);
        if (k < 0 || k >= kGridShots) continue;
        if (std::abs(speed_mph - (grid_base(m) + kGridStep * k)) < 0.05)
            return std::pair{m, static_cast<std::uint32_t>(k) + 1};
    }
    return std::nullopt;
}

std::string describe(const Action& action) {
    return std::visit(
        [](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, MevoStart>)
                return fmt::format("Mevo shot {} begins: {}", a.shot,
                                   a.trigger && a.processed ? "\"BALL TRIGGER\", \"PROCESSED\""
                                   : a.trigger              ? "\"BALL TRIGGER\""
                                                            : "\"PROCESSED\" without its trigger");
            else if constexpr (std::is_same_v<A, MevoResults>)
                return fmt::format("Mevo shot {}: its results{}", a.shot, a.processed ? " (\"PROCESSED\" first)" : "");
            else if constexpr (std::is_same_v<A, R10Shot>)
                return fmt::format("R10 shot {}", a.shot);
            else if constexpr (std::is_same_v<A, SquareShot>)
                return fmt::format("Square shot {}: its ball report", a.shot);
            else if constexpr (std::is_same_v<A, SquareAgain>)
                return fmt::format("Square shot {}: the same ball report again{}", a.shot,
                                   a.club ? "" : " (its club request unanswered)");
            else if constexpr (std::is_same_v<A, OpenConnectShot>)
                return fmt::format("Open Connect shot {}", a.shot);
            else if constexpr (std::is_same_v<A, Club>)
                return fmt::format("GSPro selects {}", a.code);
            else if constexpr (std::is_same_v<A, MevoTee>)
                return fmt::format("save mevo.0 tee_height {}in", a.inches);
            else if constexpr (std::is_same_v<A, MevoCamera>)
                return fmt::format("save mevo.0 camera_mode {}", a.mode);
            else if constexpr (std::is_same_v<A, MevoAddress>)
                return a.away ? fmt::format("save mevo.0 address elsewhere ({})", a.hanging ? "connect hangs" : "refused")
                              : std::string("save mevo.0 address back");
            else if constexpr (std::is_same_v<A, SquareAddress>)
                return a.away ? std::string("save square.0 address naming another Square") : std::string("save square.0 address back");
            else if constexpr (std::is_same_v<A, Remove>)
                return fmt::format("remove {}", section_id(a.monitor));
            else if constexpr (std::is_same_v<A, Add>)
                return fmt::format("add {} again", section_id(a.monitor));
            else if constexpr (std::is_same_v<A, GsProLag>)
                return fmt::format("GSPro answers {} late", seconds_text(a.lag));
            else if constexpr (std::is_same_v<A, GsProDrop>)
                return "GSPro drops the connection";
            else if constexpr (std::is_same_v<A, GsProAway>)
                return "GSPro drops the connection and goes away";
            else if constexpr (std::is_same_v<A, GsProBack>)
                return "GSPro comes back";
            else if constexpr (std::is_same_v<A, GsProHeartbeats>)
                return a.answered ? "GSPro's next connections answer heartbeats" : "GSPro's next connections leave heartbeats unanswered";
            else if constexpr (std::is_same_v<A, MevoSilent>)
                return a.silent ? "the Mevo goes silent" : "the Mevo speaks again";
            else if constexpr (std::is_same_v<A, MevoClose>)
                return "the Mevo closes its connection";
            else if constexpr (std::is_same_v<A, Hang>)
                return fmt::format("the {}'s next {} hangs {}", monitor_word(a.device), call_word(a.call), seconds_text(a.delay));
            else if constexpr (std::is_same_v<A, Await>)
                return a.what == Awaited::R10Disconnect    ? "await the R10's Disconnect"
                       : a.what == Awaited::SquareDisconnect ? "await the Square's Disconnect"
                                                             : "await the Mevo armed";
            else
                return "Ctrl-C";
        },
        action);
}

std::string Schedule::text() const {
    std::string out = fmt::format("GSPro at the start: {}answers heartbeats, answers {} late\n",
                                  heartbeats_answered ? "" : "never ", seconds_text(lag));
    for (const auto& step : steps) out += fmt::format("  {:>9}  {}\n", seconds_text(step.at), describe(step.action));
    return out;
}

namespace {

class Draw {
public:
    explicit Draw(std::uint64_t seed) : rng_(seed) {}
    milliseconds ms(milliseconds low, milliseconds high) {
        return milliseconds(std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(rng_));
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    std::size_t weighted(const std::vector<double>& weights) {
        return std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(rng_);
    }

private:
    std::mt19937_64 rng_;
};

struct Window {
    milliseconds from, to;
    bool holds(milliseconds t) const { return t >= from && t < to; }
};

// What the episodes leave for the shots: when a monitor must not shoot (a save that moved it, its
// section removed, a Mevo gone silent), when the Mevo's session ends, and the swings placed just
// before a save that restarts the Mevo.
struct Constraints {
    std::map<Monitor, std::vector<Window>> blocked;
    std::vector<milliseconds> mevo_ends;
    std::vector<std::pair<milliseconds, milliseconds>> mevo_swings_at_saves;  // trigger, results

    std::optional<milliseconds> blocked_until(Monitor m, milliseconds t) const {
        const auto it = blocked.find(m);
        if (it == blocked.end()) return std::nullopt;
        for (const auto& w : it->second)
            if (w.holds(t)) return w.to;
        return std::nullopt;
    }
    bool mevo_ends_within(milliseconds from, milliseconds to) const {
        return std::any_of(mevo_ends.begin(), mevo_ends.end(), [&](milliseconds e) { return e >= from && e <= to; });
    }
};

constexpr const char* kClubs[] = {"DR", "3W", "5H", "4I", "7I", "9I", "PW", "GW", "SW", "LW", "PT"};

}  // namespace

Schedule random_schedule(std::uint64_t seed, std::chrono::seconds length) {
    Draw draw(seed * 0x9E3779B97F4A7C15ULL + 1);
    // How a swing at a save begins draws from a stream of its own: the rest of a seed's schedule
    // does not depend on it.
    Draw at_save(seed * 0x9E3779B97F4A7C15ULL + 2);
    Schedule schedule;
    schedule.name = fmt::format("seed {}", seed);
    schedule.seed = seed;
    schedule.heartbeats_answered = draw.chance(0.7);
    schedule.lag = draw.chance(0.5) ? 0ms : draw.ms(0ms, 400ms);
    const milliseconds end = length;
    std::vector<Step> steps;
    Constraints c;
    const auto add = [&](milliseconds at, Action a) { steps.push_back({at, std::move(a)}); };
    // A removal or an address moved away stops the monitor's shots until some seconds after it
    // is back: a device whose section let it go may still be connected (a hanging Disconnect),
    // and what it sends then is not the program's to take.
    const auto block = [&](Monitor m, milliseconds from, milliseconds to) { c.blocked[m].push_back({from, to}); };

    // The faults, saves and club changes.
    for (auto t = draw.ms(3s, 8s); t < end - 4s; t += draw.ms(5s, 12s)) {
        const std::vector<double> weights = {
            1.0,  // 0 GSPro drops the connection
            0.8,  // 1 GSPro away and back
            0.8,  // 2 GSPro's lag
            0.6,  // 3 GSPro's heartbeats, taking effect with a drop
            0.8,  // 4 Mevo tee height
            0.8,  // 5 Mevo camera mode
            0.8,  // 6 Mevo address away and back
            0.8,  // 7 Square address away and back
            1.0,  // 8 a section removed and added again
            0.6,  // 9 the Mevo silent
            0.6,  // 10 the Mevo closes its connection
            1.6,  // 11 a Bluetooth write hangs, and perhaps the Disconnect after it
            0.5,  // 12 a scan stop hangs
        };
        switch (draw.weighted(weights)) {
            case 0: add(t, GsProDrop{}); break;
            case 1: {
                add(t, GsProAway{});
                add(t + draw.ms(1s, 8s), GsProBack{});
                break;
            }
            case 2: add(t, GsProLag{draw.chance(0.3) ? 0ms : draw.ms(50ms, 1500ms)}); break;
            case 3: {
                add(t, GsProHeartbeats{draw.chance(0.5)});
                add(t + 10ms, GsProDrop{});
                break;
            }
            case 4: add(t, MevoTee{static_cast<double>(draw.pick(8)) * 0.25 + 0.5}); break;
            case 5: {
                static constexpr const char* modes[] = {"standard", "fusion", "raw_fusion"};
                add(t, MevoCamera{modes[draw.pick(3)]});
                c.mevo_ends.push_back(t);
                block(Monitor::Mevo, t, t + 3s);
                if (draw.chance(0.5)) c.mevo_swings_at_saves.push_back({t - draw.ms(50ms, 800ms), t + draw.ms(100ms, 1500ms)});
                break;
            }
            case 6: {
                const auto back = t + draw.ms(1s, 6s);
                add(t, MevoAddress{true, draw.chance(0.5)});
                add(back, MevoAddress{false});
                c.mevo_ends.push_back(t);
                block(Monitor::Mevo, t, back + 3s);
                if (draw.chance(0.5)) c.mevo_swings_at_saves.push_back({t - draw.ms(50ms, 800ms), t + draw.ms(100ms, 1500ms)});
                break;
            }
            case 7: {
                const auto back = t + draw.ms(1s, 6s);
                add(t, SquareAddress{true});
                add(back, SquareAddress{false});
                block(Monitor::Square, t, back + 6s);
                break;
            }
            case 8: {
                const Monitor m = kMonitors[draw.pick(4)];
                const auto back = t + draw.ms(2s, 10s);
                add(t, Remove{m});
                add(back, Add{m});
                block(m, t, back + 6s);
                if (m == Monitor::Mevo) c.mevo_ends.push_back(t);
                break;
            }
            case 9: {
                const auto quiet = draw.ms(3s, 14s);
                add(t, MevoSilent{true});
                add(t + quiet, MevoSilent{false});
                block(Monitor::Mevo, t - 1s, t + quiet);
                // Ten seconds with nothing from the device end its session.
                if (quiet >= 9s) c.mevo_ends.push_back(t + 10s);
                break;
            }
            case 10: {
                add(t, MevoClose{});
                c.mevo_ends.push_back(t);
                break;
            }
            case 11: {
                const Monitor device = draw.chance(0.5) ? Monitor::R10 : Monitor::Square;
                add(t, Hang{device, Call::Write, draw.ms(6s, 60s)});
                if (draw.chance(0.6)) add(t + 1ms, Hang{device, Call::Disconnect, draw.ms(1s, 4s)});
                break;
            }
            case 12: {
                const Monitor device = draw.chance(0.5) ? Monitor::R10 : Monitor::Square;
                add(t, Hang{device, Call::StopScan, draw.ms(1s, 15s)});
                break;
            }
        }
    }
    for (auto t = draw.ms(2s, 12s); t < end; t += draw.ms(6s, 20s)) add(t, Club{kClubs[draw.pick(std::size(kClubs))]});

    // The shots, each monitor at a golfer's pace; now and then one right beside another
    // monitor's.
    std::vector<std::pair<milliseconds, Monitor>> placed;
    std::map<Monitor, std::uint32_t> shots;
    const auto next_shot = [&](Monitor m) { return ++shots[m]; };
    // Mevo swings first: their late results and stray "PROCESSED"s look at the Mevo's session ends.
    {
        auto forced = c.mevo_swings_at_saves;
        std::sort(forced.begin(), forced.end());
        std::size_t f = 0;
        milliseconds t = draw.ms(1s, 4s);
        // After a trigger whose results never came the device's next "PROCESSED" would be that
        // trigger's: the next swing begins with its own trigger.
        bool trigger_open = false;
        while (t < end - 1s) {
            if (f < forced.size() && forced[f].first <= t + 3s) {
                const auto [at, results] = forced[f++];
                if (at < t || c.blocked_until(Monitor::Mevo, at)) continue;
                const auto shot = next_shot(Monitor::Mevo);
                // Its trigger, or a "PROCESSED" alone: either is a shot under way that the save
                // waits for, its results within 2.3 s of its start.
                const bool lone = at_save.chance(0.3);
                add(at, lone ? MevoStart{shot, false, true} : MevoStart{shot});
                add(results, MevoResults{shot, !lone});
                trigger_open = false;
                placed.push_back({at, Monitor::Mevo});
                t = std::max(t, results + draw.ms(2500ms, 5s));
                continue;
            }
            if (const auto until = c.blocked_until(Monitor::Mevo, t)) {
                t = *until + draw.ms(300ms, 2s);
                continue;
            }
            const auto shot = next_shot(Monitor::Mevo);
            milliseconds busy = 300ms;  // until the swing's results are out
            auto kind = draw.weighted({0.55, 0.10, 0.12, 0.08, 0.05, 0.05});
            if (trigger_open && (kind == 1 || kind == 3 || kind == 4)) kind = 0;
            trigger_open = kind == 5;
            switch (kind) {
                case 0:  // a swing
                    add(t, MevoStart{shot});
                    add(t + draw.ms(40ms, 300ms), MevoResults{shot});
                    break;
                case 1:  // results without their trigger
                    add(t, MevoStart{shot, false, true});
                    add(t + draw.ms(5ms, 100ms), MevoResults{shot, false});
                    break;
                case 2: {  // results seconds after the trigger's "PROCESSED"
                    busy = draw.ms(2500ms, 20s);
                    add(t, MevoStart{shot, true, true});
                    add(t + busy, MevoResults{shot, false});
                    break;
                }
                case 3: {  // results after a "PROCESSED" without its trigger
                    busy = draw.chance(0.5) ? draw.ms(300ms, 2500ms) : draw.ms(3500ms, 15s);
                    // Past the re-arm such a "PROCESSED" holds nothing: a session that ends
                    // before its results may lose them, as the program says.
                    const bool trigger = busy > 2500ms && c.mevo_ends_within(t, t + busy + 500ms);
                    add(t, MevoStart{shot, trigger, true});
                    add(t + busy, MevoResults{shot, false});
                    break;
                }
                case 4:  // a stray "PROCESSED": nothing follows
                    if (c.mevo_ends_within(t - 500ms, t + 4500ms)) {
                        add(t, MevoStart{shot});
                        trigger_open = true;
                    } else {
                        add(t, MevoStart{shot, false, true});
                    }
                    busy = 3500ms;
                    break;
                case 5:  // a swing whose results never come
                    add(t, MevoStart{shot});
                    break;
            }
            placed.push_back({t, Monitor::Mevo});
            t += busy + draw.ms(2500ms, 6s);
        }
    }
    for (const auto m : {Monitor::R10, Monitor::Square, Monitor::OpenConnect}) {
        for (auto t = draw.ms(1s, 4s); t < end - 1s;) {
            if (const auto until = c.blocked_until(m, t)) {
                t = *until + draw.ms(300ms, 2s);
                continue;
            }
            // Beside another monitor's shot, within milliseconds (never sooner than the pace:
            // a Square's second ball report within a second of the first would replace it).
            if (!placed.empty() && draw.chance(0.25)) {
                const auto& other = placed[draw.pick(placed.size())];
                const auto at = other.first + draw.ms(0ms, 5ms);
                if (at >= t && at < t + 2s && !c.blocked_until(m, at)) t = at;
            }
            const auto shot = next_shot(m);
            switch (m) {
                case Monitor::R10: add(t, R10Shot{shot}); break;
                case Monitor::Square:
                    add(t, SquareShot{shot});
                    if (draw.chance(0.25)) add(t + draw.ms(100ms, 900ms), SquareAgain{shot, draw.chance(0.5)});
                    break;
                default: add(t, OpenConnectShot{shot}); break;
            }
            placed.push_back({t, m});
            t += draw.ms(2500ms, 7s);
        }
    }

    // Ctrl-C: at a random instant near the end, or right at a shot: within milliseconds of a
    // Mevo's or an Open Connect program's, whose bytes are at the program's socket at once; a
    // little later for a Bluetooth device's, whose notification first passes the D-Bus daemon.
    milliseconds stop = end + draw.ms(0ms, 3s);
    if (draw.chance(0.5) && !placed.empty()) {
        std::vector<std::pair<milliseconds, Monitor>> late;
        for (const auto& p : placed)
            if (p.first > end * 2 / 3) late.push_back(p);
        if (!late.empty()) {
            const auto [at, m] = late[draw.pick(late.size())];
            const bool bluetooth = m == Monitor::R10 || m == Monitor::Square;
            stop = at + (bluetooth ? draw.ms(250ms, 500ms) : draw.ms(0ms, 25ms));
        }
    }
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    std::erase_if(steps, [&](const Step& s) { return s.at >= stop || s.at < 0ms; });
    steps.push_back({stop, CtrlC{}});
    schedule.steps = std::move(steps);
    return schedule;
}

Schedule fixed_schedule(std::string_view name) {
    Schedule s;
    s.name = std::string(name);
    const auto add = [&](milliseconds at, Action a) { s.steps.push_back({at, std::move(a)}); };
    if (name == "BluetoothFailedLink") {
        // The R10 acknowledges its state with a write, which hangs; the Square's next write is its
        // heartbeat, within 5 s. Each session ends on the write's 5 s time-out. The R10's shots
        // come 0.1 s, 1 s and 2.5 s into its Disconnect (let go at 2 s), and 4.5 s in, once the
        // next session's search has begun (after a 1 s wait) and before it takes the device.
        add(0ms, Hang{Monitor::R10, Call::Write, 120s});
        add(1ms, Hang{Monitor::R10, Call::Disconnect, 6s});
        add(500ms, R10Shot{1});
        add(600ms, Await{Awaited::R10Disconnect});
        add(700ms, R10Shot{2});
        add(1600ms, R10Shot{3});
        add(3100ms, R10Shot{4});
        add(5100ms, R10Shot{5});
        add(6000ms, Hang{Monitor::Square, Call::Write, 120s});
        add(6001ms, Hang{Monitor::Square, Call::Disconnect, 3s});
        add(6100ms, Await{Awaited::SquareDisconnect});
        add(6200ms, SquareShot{1});
        // A ball report less than a second after another, before its club report, replaces it:
        // the second comes 1.1 s after the first.
        add(7300ms, SquareShot{2});
        add(8600ms, SquareShot{3});
        add(12000ms, CtrlC{});
    } else if (name == "MevoLoneProcessed") {
        add(0ms, MevoStart{1, false, true});
        add(200ms, MevoCamera{"raw_fusion"});
        add(300ms, MevoResults{1, false});
        add(4000ms, Await{Awaited::MevoArmed});
        add(5000ms, MevoStart{2, false, true});
        add(6000ms, MevoCamera{"standard"});
        add(6100ms, MevoResults{2, false});
        add(10000ms, Await{Awaited::MevoArmed});
        add(11000ms, MevoStart{3});
        add(11100ms, MevoResults{3});
        add(14000ms, MevoStart{4, false, true});
        add(14300ms, CtrlC{});
    } else if (name == "SquareReportAgain") {
        milliseconds t = 0ms;
        std::uint32_t shot = 0;
        for (const auto again : {100ms, 400ms, 700ms, 900ms}) {
            add(t, SquareShot{++shot});
            add(t + again, SquareAgain{shot, true});
            t += 2500ms;
        }
        // The copy's club request gets no answer, which the session waits 5 s for.
        add(t, SquareShot{++shot});
        add(t + 500ms, SquareAgain{shot, false});
        add(t + 6500ms, CtrlC{});
    } else {
        throw std::invalid_argument("no fixed schedule " + std::string(name));
    }
    return s;
}

}  // namespace wrenfold::testing::soak
