#pragma once
// One session with a Square Golf device, as the device-session driver runs it.

#include <optional>
#include <string>

#include "app/src/actors/square/actor.hpp"
#include "app/src/runtime/actors/device_session.hpp"

namespace wrenfold::actors::square {

// Connects to the device `address` names (any without one), then serves it and the bus until
// the link fails (the error's text) or shutdown (none). `current_club` is the club the device
// has, kept across sessions.
std::optional<std::string> run_session(const std::optional<std::string>& address, const SquareSettings& settings,
                                       const Connector& connector, const SquareTimings& timings,
                                       game_state::Club& current_club, DeviceSession& session);

}  // namespace wrenfold::actors::square
