#pragma once
// Resolution: every configured section as an actor object ready to start, and as a display
// name; and the start of one actor on the bus, which registers it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/actors/gspro/actor.hpp"
#include "app/src/runtime/actors/registry.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::actors {

inline constexpr std::string_view log_target = "wrenfold::actors";

// Every section the running system can serve, kinds in resolution order (mevo, r10, square,
// mock_monitor, openconnect_server, gspro, random_club, webserver; sections of one kind in
// their table's order), each with the settings that decide its restarts. A section whose
// address or bind is not a socket address is left out with a warning. `mode` is the current
// shot mode; actors that follow it start in full mode when it is unknown.
std::vector<ResolvedActor> resolve_actors(const config::WrenfoldConfig& config,
                                          std::optional<config::ShotDetectionMode> mode);

// --- What resolution hands each kind's actor, absent settings replaced by their defaults
// --- (an absent address by its kind's fallback, section_kind_rows.hpp).

// The tee range in yards, narrowed to float; none without a range.
std::optional<float> r10_range_yards(const config::R10Section& section);

struct SquareOptions {
    std::optional<std::string> address;  // not checked here
    bool advanced_spin = true;
    bool discard_non_putting_zero_spin = true;
    game_state::Club club = game_state::Club::Iron7;
    friend bool operator==(const SquareOptions&, const SquareOptions&) = default;
};
// Both flags true when absent; the club read leniently, the seven iron when absent or unknown.
SquareOptions square_options(const config::SquareSection& section);

// Which monitor's shots the GSPro link forwards in each mode (actor ids).
struct GsProRouting {
    std::optional<std::string> full_monitor;
    std::optional<std::string> chipping_monitor;
    std::optional<std::string> putting_monitor;
    friend bool operator==(const GsProRouting&, const GsProRouting&) = default;
};
// The empty text routes nothing (every monitor), as does an id that names no launch monitor
// of `config`: each such id is added to `problems`, when given, with the text that says so.
GsProRouting gspro_routing(const config::GsProSection& section, const config::WrenfoldConfig& config,
                           const std::string& id = "gspro", std::vector<gspro::RoutingProblem>* problems = nullptr);

}  // namespace wrenfold::actors
