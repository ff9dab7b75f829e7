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

std::string_view r10_state_word(std::int32_t state) {
    switch (state) {
        case 0: return "standby";
        case 1: return "interference test";
        case 2: return "waiting";
        case 3: return "recording";
        case 4: return "processing";
        case 5: return "error";
    }
    return "unknown";
}

std::string_view square_state_word(std::uint8_t state) {
    switch (state) {
        case 1: return "idle";
        case 3: return "detect";
        case 4: return "ready";
        case 5: return "shot";
        case 6: return "done";
    }
    return "unknown";
}

std::string setting_key(Setting s) {
    switch (s) {
        case Setting::MevoRange: return "mevo.0 range";
        case Setting::MevoSurfaceHeight: return "mevo.0 surface_height";
        case Setting::MevoTrackPct: return "mevo.0 track_pct";
        case Setting::MevoUseEstimated: return "mevo.0 use_estimated";
        case Setting::MevoBallType: return "mevo.0 ball_type";
        case Setting::MevoName: return "mevo.0 name";
        case Setting::R10Range: return "r10.0 range";
        case Setting::R10Name: return "r10.0 name";
        case Setting::SquareClub: return "square.0 club";
        case Setting::SquareAdvancedSpin: return "square.0 advanced_spin";
        case Setting::SquareDiscardZeroSpin: return "square.0 discard_non_putting_zero_spin";
        case Setting::SquareCalibration: return "square.0 dot_bottom_to_face_centre_mm";
        case Setting::SquareName: return "square.0 name";
        case Setting::OpenConnectName: return "openconnect_server.0 name";
        case Setting::GsProName: return "gspro.0 name";
    }
    return "";
}

}  // namespace

std::optional<Monitor> monitor_of(Setting s) {
    switch (s) {
        case Setting::MevoRange:
        case Setting::MevoSurfaceHeight:
        case Setting::MevoTrackPct:
        case Setting::MevoUseEstimated:
        case Setting::MevoBallType:
        case Setting::MevoName: return Monitor::Mevo;
        case Setting::R10Range:
        case Setting::R10Name: return Monitor::R10;
        case Setting::SquareClub:
        case Setting::SquareAdvancedSpin:
        case Setting::SquareDiscardZeroSpin:
        case Setting::SquareCalibration:
        case Setting::SquareName: return Monitor::Square;
        case Setting::OpenConnectName: return Monitor::OpenConnect;
        case Setting::GsProName: return std::nullopt;
    }
    return std::nullopt;
}

SaveValue save_value(const Save& save) {
    const int v = save.value % 4;
    SaveValue out;
    switch (save.setting) {
        case Setting::MevoRange: out.number = 6 + v; out.text = fmt::format("{}ft", 6 + v); break;
        case Setting::MevoSurfaceHeight: out.number = 10 * v; out.text = fmt::format("{}mm", 10 * v); break;
        case Setting::MevoTrackPct: out.number = 70 + 5 * v; out.text = fmt::format("{}", 70 + 5 * v); break;
        case Setting::R10Range: out.number = 2 + 0.5 * v; out.text = fmt::format("{:.1f}m", 2 + 0.5 * v); break;
        case Setting::MevoBallType: out.number = v % 2; out.text = fmt::format("{}", v % 2); break;
        case Setting::MevoUseEstimated:
        case Setting::SquareAdvancedSpin:
        case Setting::SquareDiscardZeroSpin:
            out.number = v % 2 == 0;
            out.text = v % 2 == 0 ? "true" : "false";
            break;
        case Setting::SquareClub: {
            static constexpr const char* clubs[] = {"DR", "7I", "PW", "PT"};
            out.text = clubs[v];
            break;
        }
        case Setting::SquareCalibration:
            out.number = 12 + v;
            out.text = fmt::format("DR = {}, 7I = {}", 12 + v, 18 + v);
            break;
        case Setting::MevoName:
        case Setting::R10Name:
        case Setting::SquareName:
        case Setting::OpenConnectName:
        case Setting::GsProName: out.text = fmt::format("Soak {}", v); break;
    }
    return out;
}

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
                return fmt::format("Mevo shot {}: its results{}{}", a.shot, a.processed ? " (\"PROCESSED\" first)" : "",
                                   a.idle ? "" : ", no \"IDLE\" after them");
            else if constexpr (std::is_same_v<A, R10Shot>)
                return fmt::format("R10 shot {}", a.shot);
            else if constexpr (std::is_same_v<A, R10State>)
                return fmt::format("R10 state: {}", r10_state_word(a.state));
            else if constexpr (std::is_same_v<A, SquareShot>)
                return fmt::format("Square shot {}: its ball report{}", a.shot,
                                   a.club ? "" : " (its club request answered by nothing)");
            else if constexpr (std::is_same_v<A, SquareAgain>)
                return fmt::format("Square shot {}: the same ball report again{}", a.shot,
                                   a.club ? "" : " (its club request unanswered)");
            else if constexpr (std::is_same_v<A, SquareState>)
                return fmt::format("Square state: \"{}\"{}", square_state_word(a.state),
                                   a.told ? ", told at once" : ", left for the next heartbeat");
            else if constexpr (std::is_same_v<A, SquareBattery>)
                return a.frames == 1 ? std::string("Square battery frame") : fmt::format("Square battery frames, {} at once", a.frames);
            else if constexpr (std::is_same_v<A, Save>)
                return fmt::format("save {} {}", setting_key(a.setting), save_value(a).text);
            else if constexpr (std::is_same_v<A, SaveAtLetGo>)
                return fmt::format("{} s after the {}'s next Disconnect call: save {} {}",
                                   static_cast<double>(a.after.count()) / 1000, monitor_word(a.device),
                                   setting_key(a.save.setting), save_value(a.save).text);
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
                return a.what == Awaited::R10Disconnect      ? "await the R10's Disconnect"
                       : a.what == Awaited::SquareDisconnect ? "await the Square's Disconnect"
                       : a.what == Awaited::MevoArmed        ? "await the Mevo armed"
                                                             : "await the Bluetooth reports on the wire";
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
// section removed, a Mevo gone silent), and the swings placed just before a save that restarts
// the Mevo or the Square.
struct Constraints {
    std::map<Monitor, std::vector<Window>> blocked;
    std::vector<std::pair<milliseconds, milliseconds>> mevo_swings_at_saves;  // trigger, results
    std::vector<milliseconds> square_swings_at_saves;                         // the ball report

    std::optional<milliseconds> blocked_until(Monitor m, milliseconds t) const {
        const auto it = blocked.find(m);
        if (it == blocked.end()) return std::nullopt;
        for (const auto& w : it->second)
            if (w.holds(t)) return w.to;
        return std::nullopt;
    }
};

constexpr const char* kClubs[] = {"DR", "3W", "5H", "4I", "7I", "9I", "PW", "GW", "SW", "LW", "PT"};

// The settings a save may change while the device stays the same.
constexpr Setting kR10Settings[] = {Setting::R10Range, Setting::R10Name};
constexpr Setting kSquareSettings[] = {Setting::SquareAdvancedSpin, Setting::SquareDiscardZeroSpin,
                                       Setting::SquareCalibration, Setting::SquareClub, Setting::SquareName};

constexpr std::uint8_t kSquareIdle = 1, kSquareReady = 4, kSquareShot = 5, kSquareDone = 6;
constexpr std::int32_t kR10Standby = 0, kR10Waiting = 2, kR10Recording = 3, kR10Processing = 4;

}  // namespace

Schedule random_schedule(std::uint64_t seed, std::chrono::seconds length) {
    Draw draw(seed * 0x9E3779B97F4A7C15ULL + 1);
    // How a swing at a save begins, and the states a device shows around its reports, draw from
    // streams of their own: the rest of a seed's schedule does not depend on them.
    Draw at_save(seed * 0x9E3779B97F4A7C15ULL + 2);
    Draw states(seed * 0x9E3779B97F4A7C15ULL + 3);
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
    for (auto t = draw.ms(3s, 8s); t < end - 4s; t += draw.ms(4s, 10s)) {
        const std::vector<double> weights = {
            1.0,  // 0 GSPro drops the connection
            0.8,  // 1 GSPro away and back
            0.8,  // 2 GSPro's lag
            0.6,  // 3 GSPro's heartbeats, taking effect with a drop
            0.6,  // 4 Mevo tee height
            0.8,  // 5 Mevo camera mode
            0.8,  // 6 Mevo address away and back
            0.9,  // 7 Square address away and back
            1.0,  // 8 a section removed and added again
            0.6,  // 9 the Mevo silent
            0.6,  // 10 the Mevo closes its connection
            1.2,  // 11 a Bluetooth write hangs, and perhaps the Disconnect after it
            0.5,  // 12 a scan stop hangs
            2.0,  // 13 a save of any other setting
            1.0,  // 14 a save while a failed Bluetooth link is let go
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
                block(Monitor::Mevo, t, t + 3s);
                if (draw.chance(0.5)) c.mevo_swings_at_saves.push_back({t - draw.ms(50ms, 2900ms), t + draw.ms(100ms, 1500ms)});
                break;
            }
            case 6: {
                const auto back = t + draw.ms(1s, 6s);
                add(t, MevoAddress{true, draw.chance(0.5)});
                add(back, MevoAddress{false});
                block(Monitor::Mevo, t, back + 3s);
                if (draw.chance(0.5)) c.mevo_swings_at_saves.push_back({t - draw.ms(50ms, 2900ms), t + draw.ms(100ms, 1500ms)});
                break;
            }
            case 7: {
                const auto back = t + draw.ms(1s, 6s);
                add(t, SquareAddress{true});
                add(back, SquareAddress{false});
                block(Monitor::Square, t, back + 6s);
                // A swing just before it: the save waits for its club report, and the state the
                // device stays in after it holds nothing.
                if (draw.chance(0.6)) c.square_swings_at_saves.push_back(t - draw.ms(100ms, 2500ms));
                break;
            }
            case 8: {
                const Monitor m = kMonitors[draw.pick(4)];
                const auto back = t + draw.ms(2s, 10s);
                add(t, Remove{m});
                add(back, Add{m});
                block(m, t, back + 6s);
                break;
            }
            case 9: {
                const auto quiet = draw.ms(3s, 14s);
                add(t, MevoSilent{true});
                add(t + quiet, MevoSilent{false});
                block(Monitor::Mevo, t - 1s, t + quiet);
                break;
            }
            case 10: add(t, MevoClose{}); break;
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
            case 13: add(t, Save{kSettings[draw.pick(std::size(kSettings))], static_cast<int>(draw.pick(4))}); break;
            case 14: {
                // The session ends on the write's time-out and its device, still connected, is
                // let go while the save comes; the device keeps its section.
                const bool r10 = draw.chance(0.5);
                const Monitor device = r10 ? Monitor::R10 : Monitor::Square;
                const Setting setting = r10 ? kR10Settings[draw.pick(std::size(kR10Settings))]
                                            : kSquareSettings[draw.pick(std::size(kSquareSettings))];
                add(t, Hang{device, Call::Write, draw.ms(8s, 60s)});
                add(t + 1ms, Hang{device, Call::Disconnect, draw.ms(1500ms, 4s)});
                add(t + 2ms, SaveAtLetGo{device, draw.ms(0ms, 2500ms), Save{setting, static_cast<int>(draw.pick(4))}});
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
    // Beside another monitor's shot, within milliseconds, when that is no sooner than `t`.
    const auto beside = [&](Monitor m, milliseconds t) {
        if (placed.empty() || !draw.chance(0.25)) return t;
        const auto& other = placed[draw.pick(placed.size())];
        const auto at = other.first + draw.ms(0ms, 5ms);
        return at >= t && at < t + 2s && !c.blocked_until(m, at) ? at : t;
    };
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
                auto [at, results] = forced[f++];
                if (at < t || c.blocked_until(Monitor::Mevo, at)) continue;
                const auto shot = next_shot(Monitor::Mevo);
                // Its trigger, or a "PROCESSED" alone: either is a shot under way that the save
                // waits for; a lone one's results may also come after its 3 s re-arm. After a
                // trigger whose results never came, a "PROCESSED" would be that trigger's.
                const bool lone = !trigger_open && at_save.chance(0.4);
                if (lone && at_save.chance(0.5)) results = at + at_save.ms(3100ms, 8s);
                add(at, lone ? MevoStart{shot, false, true} : MevoStart{shot});
                add(results, MevoResults{shot, !lone, !at_save.chance(0.2)});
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
            auto kind = draw.weighted({0.50, 0.10, 0.14, 0.12, 0.05, 0.05});
            if (trigger_open && (kind == 1 || kind == 3 || kind == 4)) kind = 0;
            trigger_open = kind == 5;
            const bool idle = !draw.chance(0.2);
            switch (kind) {
                case 0:  // a swing
                    add(t, MevoStart{shot});
                    add(t + draw.ms(40ms, 300ms), MevoResults{shot, true, idle});
                    break;
                case 1:  // results without their trigger
                    add(t, MevoStart{shot, false, true});
                    add(t + draw.ms(5ms, 100ms), MevoResults{shot, false, idle});
                    break;
                case 2: {  // results seconds after the trigger's "PROCESSED"
                    busy = draw.ms(2500ms, 28s);
                    add(t, MevoStart{shot, true, true});
                    add(t + busy, MevoResults{shot, false, idle});
                    break;
                }
                case 3: {  // results after a "PROCESSED" without its trigger, before or after the re-arm
                    busy = draw.chance(0.4) ? draw.ms(300ms, 2500ms) : draw.ms(3s, 28s);
                    add(t, MevoStart{shot, false, true});
                    add(t + busy, MevoResults{shot, false, idle});
                    break;
                }
                case 4:  // a stray "PROCESSED": nothing follows
                    add(t, MevoStart{shot, false, true});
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
    // The R10: its states around the shot report (recording and processing before it, processing
    // after it, waiting or standby once it is over), some of them or none; now and then a swing
    // that brings no report.
    for (milliseconds t = draw.ms(1s, 4s); t < end - 1s;) {
        if (const auto until = c.blocked_until(Monitor::R10, t)) {
            t = *until + draw.ms(300ms, 2s);
            continue;
        }
        t = beside(Monitor::R10, t);
        milliseconds rest = t;
        if (states.chance(0.05)) {
            add(t, R10State{kR10Recording});
            if (states.chance(0.5)) add(t + states.ms(100ms, 800ms), R10State{kR10Processing});
            rest = t + states.ms(1s, 3s);
            add(rest, R10State{kR10Waiting});
            t = std::max(t + draw.ms(2500ms, 7s), rest + 1800ms);
            continue;
        }
        const auto shot = next_shot(Monitor::R10);
        if (states.chance(0.65)) {
            if (states.chance(0.6)) add(t - states.ms(200ms, 1500ms), R10State{kR10Recording});
            milliseconds last = t;
            switch (states.pick(3)) {
                case 0: add(t - states.ms(0ms, 150ms), R10State{kR10Processing}); break;
                case 1:
                    last = t + states.ms(20ms, 1500ms);
                    add(last, R10State{kR10Processing});
                    break;
                default: break;
            }
            if (states.chance(0.85)) {
                rest = std::max(t + states.ms(100ms, 4s), last + 50ms);
                add(rest, R10State{states.chance(0.85) ? kR10Waiting : kR10Standby});
            }
        }
        add(t, R10Shot{shot});
        placed.push_back({t, Monitor::R10});
        t = std::max(t + draw.ms(2500ms, 7s), rest + 1800ms);
    }
    // The Square: its states ("shot" before the ball report, "done" before or after it, then
    // "ready" or "idle", told at once or left for a heartbeat) or none; a club request answered
    // by nothing; the same ball report again, within the second or after other frames.
    {
        auto forced = c.square_swings_at_saves;
        std::sort(forced.begin(), forced.end());
        std::size_t f = 0;
        for (milliseconds t = draw.ms(1s, 4s); t < end - 1s;) {
            const bool at_a_save = f < forced.size() && forced[f] <= t + 3s;
            if (at_a_save) {
                const auto at = forced[f++];
                if (at < t || c.blocked_until(Monitor::Square, at)) continue;
                t = at;
            } else if (const auto until = c.blocked_until(Monitor::Square, t)) {
                t = *until + draw.ms(300ms, 2s);
                continue;
            } else {
                t = beside(Monitor::Square, t);
            }
            milliseconds rest = t;
            if (!at_a_save && states.chance(0.05)) {
                add(t, SquareState{kSquareShot, states.chance(0.6)});
                if (states.chance(0.5)) add(t + states.ms(100ms, 800ms), SquareState{kSquareDone, states.chance(0.5)});
                rest = t + states.ms(1s, 4s);
                add(rest, SquareState{kSquareReady, states.chance(0.6)});
                t = std::max(t + draw.ms(2500ms, 7s), rest + 1800ms);
                continue;
            }
            const auto shot = next_shot(Monitor::Square);
            if (at_a_save || states.chance(0.6)) {
                add(t - states.ms(200ms, 1500ms), SquareState{kSquareShot, at_a_save || states.chance(0.6)});
                milliseconds last = t;
                if (states.chance(0.7)) {
                    if (states.chance(0.5)) {
                        add(t - states.ms(0ms, 150ms), SquareState{kSquareDone, states.chance(0.5)});
                    } else {
                        last = t + states.ms(50ms, 2000ms);
                        add(last, SquareState{kSquareDone, states.chance(0.5)});
                    }
                }
                // At a save the device stays in its shooting state past it.
                rest = std::max(t + (at_a_save ? states.ms(3s, 8s) : states.ms(100ms, 6s)), last + 50ms);
                add(rest, SquareState{states.chance(0.8) ? kSquareReady : kSquareIdle, states.chance(0.6)});
            }
            add(t, SquareShot{shot, !states.chance(0.15)});
            milliseconds after = t;
            if (states.chance(0.3)) {
                if (states.chance(0.4)) {
                    after = t + states.ms(100ms, 900ms);
                } else {
                    after = t + states.ms(1000ms, 4s);
                    add(t + states.ms(300ms, after - t - 200ms), SquareBattery{});
                }
                add(after, SquareAgain{shot, states.chance(0.5)});
            }
            placed.push_back({t, Monitor::Square});
            t = std::max({t + draw.ms(2500ms, 7s), rest + 1800ms, after + 600ms});
        }
    }
    for (milliseconds t = draw.ms(1s, 4s); t < end - 1s;) {
        if (const auto until = c.blocked_until(Monitor::OpenConnect, t)) {
            t = *until + draw.ms(300ms, 2s);
            continue;
        }
        t = beside(Monitor::OpenConnect, t);
        add(t, OpenConnectShot{next_shot(Monitor::OpenConnect)});
        placed.push_back({t, Monitor::OpenConnect});
        t += draw.ms(2500ms, 7s);
    }

    // Ctrl-C: at a random instant near the end, or within milliseconds of a report, a Bluetooth
    // device's too: what reached the program before the stop is read.
    milliseconds stop = end + draw.ms(0ms, 3s);
    if (draw.chance(0.5) && !placed.empty()) {
        std::vector<std::pair<milliseconds, Monitor>> late;
        for (const auto& p : placed)
            if (p.first > end * 2 / 3) late.push_back(p);
        if (!late.empty()) stop = late[draw.pick(late.size())].first + draw.ms(0ms, 5ms);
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
    } else if (name == "SquareStatesRepeatsAndAClubNeverSent") {
        // The same report again after its club report and a battery frame, 2 s after the first.
        add(0ms, SquareShot{1});
        add(1000ms, SquareBattery{});
        add(2000ms, SquareAgain{1, true});
        // A club request that nothing answers; the next swing comes 9.5 s later.
        add(4000ms, SquareShot{2, false});
        // "shot" told before the ball and left as it is after it; the address saved 1 s after the
        // ball, then Ctrl-C. The R10 beside it: recording, its shot, processing after it.
        add(13000ms, SquareState{kSquareShot, true});
        add(13400ms, R10State{kR10Recording});
        add(13500ms, SquareShot{3});
        add(13900ms, R10Shot{1});
        add(14300ms, R10State{kR10Processing});
        add(14500ms, SquareAddress{true});
        add(20000ms, CtrlC{});
    } else if (name == "SavesWhileFailedLinksAreLetGo") {
        // The R10 acknowledges its shot with a write, which hangs; its session ends on the write's
        // 5 s time-out and its Disconnect hangs. Its range is saved 0.5 s into that wait, and the
        // device, still connected, reports shots 1.3 s and 2.5 s in.
        add(0ms, Hang{Monitor::R10, Call::Write, 120s});
        add(1ms, Hang{Monitor::R10, Call::Disconnect, 6s});
        add(500ms, R10Shot{1});
        add(600ms, Await{Awaited::R10Disconnect});
        // The Square's next write, its heartbeat within 5 s, hangs the same way: its session ends
        // 5 to 10 s from now.
        add(600ms, Hang{Monitor::Square, Call::Write, 120s});
        add(601ms, Hang{Monitor::Square, Call::Disconnect, 6s});
        add(1100ms, Save{Setting::R10Range, 3});
        add(1900ms, R10Shot{2});
        add(3100ms, R10Shot{3});
        add(3200ms, Await{Awaited::SquareDisconnect});
        // Its calibration saved 0.4 s into its Disconnect, shots 1 s and 2.2 s in: the Square's
        // next search, which may begin once it is let go at 2 s, takes a device 0.65 s later at
        // the soonest.
        add(3600ms, Save{Setting::SquareCalibration, 2});
        add(4200ms, SquareShot{1});
        add(5400ms, SquareShot{2});
        add(7200ms, CtrlC{});
    } else if (name == "LateResultsAtSavesAndAStopAtAReport") {
        // A "PROCESSED" alone, a camera_mode save 0.2 s after it, its results 3.3 s after it, past
        // the re-arm the save waits for.
        add(0ms, MevoStart{1, false, true});
        add(200ms, MevoCamera{"raw_fusion"});
        add(3300ms, MevoResults{1, false});
        add(3400ms, Await{Awaited::MevoArmed});
        // The same with the address saved 2.9 s after it, results 3.4 s after it.
        add(4400ms, MevoStart{2, false, true});
        add(7300ms, MevoAddress{true});
        add(7800ms, MevoResults{2, false});
        add(9400ms, MevoAddress{false});
        // Ctrl-C as soon as an R10 shot and a Square ball report are on their way to the program,
        // behind a burst of the Square's battery frames on the bus.
        add(11400ms, SquareBattery{400});
        add(11400ms, R10Shot{1});
        add(11400ms, SquareShot{1});
        add(11401ms, Await{Awaited::ReportsOnTheWire});
        add(11401ms, CtrlC{});
    } else {
        throw std::invalid_argument("no fixed schedule " + std::string(name));
    }
    return s;
}

}  // namespace wrenfold::testing::soak
