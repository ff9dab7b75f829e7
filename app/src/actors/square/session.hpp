#pragma once
// One session with a Square Golf device, as the device-session driver runs it.

#include <optional>
#include <string>

#include "app/src/actors/square/actor.hpp"
#include "app/src/runtime/actors/device_session.hpp"

namespace wrenfold::actors::square {

// Connects to the device the settings' address names (any without one), then serves it and the
// bus until the link fails (the error's text) or the session must end (none). `current_club`
// is the club the device has, kept across sessions. Settings saved meanwhile are taken where
// the session runs; another address restarts it.
std::optional<std::string> run_session(Live<SquareSettings>& settings, const Connector& connector,
                                       const SquareTimings& timings, game_state::Club& current_club,
                                       DeviceSession& session);

}  // namespace wrenfold::actors::square
