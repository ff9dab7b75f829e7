#pragma once
// The Square actor's thread: one session after another, with a growing wait between them,
// until shutdown.

#include <optional>
#include <string>

#include "app/src/actors/square/mod.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "app/src/runtime/bus.hpp"

namespace wrenfold::actors::square {

// What the thread keeps across sessions.
struct ThreadState {
    bool connected_once = false;
    std::optional<std::string> device_name;  // the last connected device's
    game_state::Club current_club = game_state::Club::Iron7;
};

// The thread body; returns at shutdown.
void run(const SquareSettings& settings, const Connector& connector, const SquareTimings& timings,
         const bus::BusSender& sender, bus::BusReceiver& receiver);

// One session: connect, then serve the device and the bus until the link fails (its error)
// or shutdown (none).
std::optional<quindle::error::Error> connect_and_run(const std::optional<std::string>& address,
                                                     const SquareSettings& settings, const Connector& connector,
                                                     const SquareTimings& timings, Reporter& reporter,
                                                     bus::BusReceiver& receiver, ThreadState& thread);

}  // namespace wrenfold::actors::square
