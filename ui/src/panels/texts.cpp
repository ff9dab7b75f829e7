/*
 * Turns optional numbers, timestamps, events and shot rows into the short strings that the panels
 * show, with "-" or "?" standing in for missing values. Nothing is kept between calls, so each
 * result depends on the arguments alone. The row builder sends its measurements through the two
 * number formatters, while the event functions pick their text by the alternative that the event
 * variant holds.
 */
#include "ui/src/panels/texts.hpp"

#include <cstdio>
#include <type_traits>
#include <variant>

#include "json/src/enumeration.hpp"
#include "model/src/message/config_action.hpp"
#include "model/src/message/events_json.hpp"

namespace wrenfold::ui::panels {

// Formats twice: the first call writes nothing and returns the length, the second fills a string
// of exactly that size. For 2.345 with one decimal the length is 3 and the text "2.3".
std::string opt_f(std::optional<double> value, std::uint16_t decimals) {
    if (!value) return "-";
    const int n = std::snprintf(nullptr, 0, "%.*f", static_cast<int>(decimals), *value);
    std::string out(static_cast<std::size_t>(n), '\0');
    // snprintf counts the terminating null in its limit, hence the extra one; without it the last
    // digit would be cut off. The null lands on the string's own terminator.
    std::snprintf(out.data(), out.size() + 1, "%.*f", static_cast<int>(decimals), *value);
    return out;
}

std::string opt_i(std::optional<std::int32_t> value) { return value ? std::to_string(*value) : std::string("-"); }

std::string extract_time(std::string_view timestamp) {
    const auto t = timestamp.find('T');
    if (t == std::string_view::npos) return std::string(timestamp);
    // "2026-12-14T16:20:01.123Z" becomes "16:20:01.123". A numeric offset such as "+02:00" stays
    // in the text, as only "Z" is stripped.
    auto rest = timestamp.substr(t + 1);
    while (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
    return std::string(rest);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    long long days = ms / 86'400'000;
    long long rem = ms % 86'400'000;
    // Division truncates towards zero, so times before 1970 leave a negative remainder. One
    // millisecond before the epoch gives day 0 and -1, corrected here to day -1 and 86399999,
    // which prints as 23:59:59.999 on 1969-12-31.
    if (rem < 0) {
        rem += 86'400'000;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const long long z = days + 719468;
    // The shift by 719468 puts day zero at 0000-03-01, so that a leap day ends its counting year.
    // An era is 400 years, or 146097 days, and the subtraction makes the division round down for
    // negative days.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Removes the leap days passed so far, which leaves a year of the era from 0 to 399. For
    // 1970-01-01, z is 719468, era 4, doe 135080 and yoe 369.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them from March span 153 days. Continuing the
    // example, doy 306 gives mp 10, which maps to January, day 1; January and February then add
    // one to the year, giving 369 + 1600 + 1 = 1970.
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buf[80];  // the widest text the format can give, whatever the values
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", y, m, d, rem / 3'600'000,
                  rem / 60'000 % 60, rem / 1000 % 60, rem % 1000);
    return buf;
}

namespace {

std::string or_unknown(const std::optional<std::string>& text) { return text ? *text : std::string("?"); }

}  // namespace

std::string event_debug(const message::WrenfoldEvent& event) {
    using namespace message;
    // The lambda is compiled once for each alternative of the variant, and the branches are chosen
    // at compile time.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ShotTrigger>) {
                return "trigger #" + std::to_string(e.key.shot_number);
            } else if constexpr (std::is_same_v<T, BallFlight>) {
                return "ball #" + std::to_string(e.key.shot_number);
            } else if constexpr (std::is_same_v<T, ClubPath>) {
                return "club #" + std::to_string(e.key.shot_number);
            } else if constexpr (std::is_same_v<T, FaceImpact>) {
                return "impact #" + std::to_string(e.key.shot_number);
            } else if constexpr (std::is_same_v<T, ShotFinished>) {
                return "finished #" + std::to_string(e.key.shot_number);
            } else if constexpr (std::is_same_v<T, DeviceTelemetry>) {
                // A "ready" entry takes precedence. Telemetry that is absent, empty or without
                // that key falls through to the maker and model.
                if (e.telemetry && !e.telemetry->empty()) {
                    if (auto it = e.telemetry->find("ready"); it != e.telemetry->end()) return "ready=" + it->second;
                }
                return "device: " + or_unknown(e.manufacturer) + " " + or_unknown(e.model);
            } else if constexpr (std::is_same_v<T, Alert>) {
                return "[" + std::string(json::word(e.severity)) + "] " + e.message;
            } else if constexpr (std::is_same_v<T, SetDetectionMode>) {
                // Both fields are optional, so there are four outcomes; the mode comes first when
                // both are set.
                if (!e.mode && !e.handed) return "no-op";
                if (!e.mode) return "handed=" + std::string(json::word(*e.handed));
                std::string out(config::debug_name(*e.mode));
                if (e.handed) out += " handed=" + std::string(json::word(*e.handed));
                return out;
            } else if constexpr (std::is_same_v<T, PlayerInfo>) {
                return "name=" + or_unknown(e.player_info.name);
            } else if constexpr (std::is_same_v<T, ClubInfo>) {
                return "club=" + std::string(game_state::code(e.club_info.club));
            } else if constexpr (std::is_same_v<T, ConfigCommand>) {
                return debug(*e.action);
            } else if constexpr (std::is_same_v<T, ConfigOutcome>) {
                return e.request_id ? "outcome(" + *e.request_id + ")" : std::string("outcome");
            } else {
                // A new alternative without a branch above fails to compile here instead of being
                // read as a status.
                static_assert(std::is_same_v<T, ActorStatus>);
                // Indexed by the numeric value of the status, so the order here has to follow the
                // enumerators.
                constexpr std::array<std::string_view, 4> names{"Starting", "Disconnected", "Connected", "Reconnecting"};
                return std::string(names[static_cast<std::size_t>(e.status)]);
            }
        },
        event);
}

namespace {

// Unwraps the stored number without converting units; the row has to arrive in the units to be
// shown.
std::optional<double> num(const std::optional<orvane::units::Velocity>& v) {
    return v ? std::optional<double>(v->value) : std::nullopt;
}
std::optional<double> num(const std::optional<orvane::units::Distance>& d) {
    return d ? std::optional<double>(d->value) : std::nullopt;
}

}  // namespace

std::array<std::string, 15> shot_cells(const types::ShotRow& row, std::string_view device) {
    std::array<std::string, 15> c;
    c[0] = device.empty() ? std::string("-") : std::string(device);
    c[1] = std::to_string(row.shot_number);
    // A row without ball data is read through a default-constructed value, so the cells below need
    // no separate path. The club data is handled the same way.
    const event::BallFlight ball = row.ball.value_or(event::BallFlight{});
    c[2] = opt_f(num(ball.launch_speed), 1);
    c[3] = opt_f(ball.launch_elevation, 1);
    c[4] = opt_f(ball.launch_azimuth, 1);
    c[5] = opt_f(num(ball.carry_distance), 1);
    c[6] = opt_f(num(ball.max_height), 1);
    c[7] = opt_i(ball.backspin_rpm);
    c[8] = opt_i(ball.sidespin_rpm);
    const event::ClubData club = row.club.value_or(event::ClubData{});
    c[9] = opt_f(num(club.club_speed), 1);
    c[10] = opt_f(club.path, 1);
    c[11] = opt_f(club.attack_angle, 1);
    c[12] = opt_f(club.face_angle, 1);
    c[13] = opt_f(club.dynamic_loft, 1);
    // Two decimals because this is a small ratio: 1.47 and 1.52 would both show as 1.5 with one.
    c[14] = opt_f(club.smash_factor, 2);
    return c;
}

std::string_view log_kind(const message::WrenfoldEvent& event) {
    if (const auto* alert = std::get_if<message::Alert>(&event)) {
        switch (alert->severity) {
            case orvane::message::Severity::Warn: return "alert_warn";
            case orvane::message::Severity::Error: return "alert_error";
            case orvane::message::Severity::Critical: return "alert_critical";
        }
    }
    // Events other than alerts take their name by their position in the variant, so the word table
    // has to keep the variant's order.
    return json::TaggedWords<message::WrenfoldEvent>::words[event.index()];
}

}  // namespace wrenfold::ui::panels
