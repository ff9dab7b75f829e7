#pragma once
// What GSPro's answers mean for the bus and the log.

#include <optional>
#include <string_view>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/actors/pace.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "model/src/game_state.hpp"

namespace wrenfold::actors::gspro::answers {

// The log target keeps its established name: log filters select it.
inline constexpr std::string_view kTarget = "wrenfold::actors::gspro::proto";

// What GSPro asked of the program and the bus has not been told yet: only the latest
// handedness and club matter, so a flood of player messages never holds up the answers
// behind it.
struct PlayerChange {
    std::optional<orvane::message::Handedness> handed;
    std::optional<game_state::Club> club;

    bool empty() const { return !handed && !club; }
    // Takes what `later` says over what this says.
    void merge(const PlayerChange& later);
    // Publishes what has a turn of `pace`, the handedness first; the rest waits.
    void publish(Reporter& reporter, Pace& pace);
};

// Logs the response's code (alerting on a failure code) and an unknown club, and gives the
// player's handedness and club to publish. The simulator's texts reach the log with control
// characters escaped.
PlayerChange read_response(const open_connect::api::GsProResponse& response, Reporter& reporter);

// Logs and alerts a response that could not be parsed.
void report_parse_error(const json::Error& error, Reporter& reporter);

}  // namespace wrenfold::actors::gspro::answers
