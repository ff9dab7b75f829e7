#pragma once
// One session with a Square Golf device, as the device-session driver runs it.

#include <optional>
#include <string>

#include "app/src/actors/square/actor.hpp"
#include "app/src/runtime/actors/device_session.hpp"
#include "quindle/src/notification.hpp"

namespace wrenfold::actors::square {

// What the actor's thread keeps across sessions.
struct Carried {
    game_state::Club club;  // the club the device has
    // The last ball report a session took, and the address of its device: the device may send
    // it again to a later session (two swings never report the same values).
    std::optional<std::pair<std::string, quindle::protocol::BallMetrics>> ball;
};

// Connects to the device the settings' address names (any without one), then serves it and the
// bus until the link fails (the error's text) or the session must end (none). Settings saved
// meanwhile are taken where the session runs; another address restarts it.
std::optional<std::string> run_session(Live<SquareSettings>& settings, const Connector& connector,
                                       const SquareTimings& timings, Carried& carried, DeviceSession& session);

}  // namespace wrenfold::actors::square
