#pragma once
// The texts the panels show, computed without the GUI toolkit: number cells, log summaries,
// kind names and the time of day.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/src/config/values.hpp"
#include "model/src/message/events.hpp"
#include "ui/src/types.hpp"

namespace wrenfold::ui::panels {

// Fixed-point with `decimals` digits after the point, or "-" when absent.
std::string opt_f(std::optional<double> value, std::uint16_t decimals);
// Decimal text, or "-" when absent.
std::string opt_i(std::optional<std::int32_t> value);

// The part after the first "T" with trailing "Z"s removed; the whole text when it has no "T".
std::string extract_time(std::string_view timestamp);
// "2026-12-14T16:20:01.123Z".
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// The log's one-line summary of an event.
std::string event_debug(const message::WrenfoldEvent& event);
// The log kind: the event's tag, alerts named by severity ("alert_warn").
std::string_view log_kind(const message::WrenfoldEvent& event);

// The fifteen kinds, in the order the filter is built.
inline constexpr std::array<std::string_view, 15> log_kinds{
    "alert_error",   "alert_warn",     "alert_critical",   "shot_trigger", "ball_flight",
    "club_path",     "face_impact",    "shot_finished",    "device_telemetry", "actor_status",
    "player_info",   "club_info",      "set_detection_mode", "config_command", "config_outcome"};

struct KindGroup {
    std::string_view name;
    std::array<std::string_view, 6> kinds;
    std::size_t count;
};
inline constexpr std::array<KindGroup, 4> log_groups{{
    {"Launch Monitor",
     {"shot_trigger", "ball_flight", "club_path", "face_impact", "shot_finished", "device_telemetry"},
     6},
    {"Game", {"player_info", "club_info", "set_detection_mode"}, 3},
    {"System", {"actor_status", "config_command", "config_outcome"}, 3},
    {"Alert", {"alert_error", "alert_warn", "alert_critical"}, 3},
}};

// The fifteen cells of one shots-table row, the row already converted; `device` is the
// sender's display name or id ("-" when empty).
std::array<std::string, 15> shot_cells(const types::ShotRow& row, std::string_view device);

struct UnitLabels {
    std::string_view speed;
    std::string_view distance;
    std::string_view height;
};
constexpr UnitLabels unit_labels(config::UnitSystem units) {
    if (units == config::UnitSystem::Metric) return {"m/s", "m", "m"};
    return {"mph", "yd", "ft"};
}

}  // namespace wrenfold::ui::panels
