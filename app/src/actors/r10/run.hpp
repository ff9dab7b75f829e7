#pragma once
// The R10 actor's thread: one session after another, waiting 1, 2, ... 15 steps after each
// failed one, until shutdown.

#include <optional>
#include <string>

#include "app/src/actors/r10/mod.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "app/src/runtime/bus.hpp"

namespace wrenfold::actors::r10 {

// What the thread keeps across sessions.
struct ThreadState {
    bool connected_once = false;
    std::optional<std::string> device_name;  // the last connected R10's address
};

// The thread body; returns at shutdown.
void run(std::optional<float> tee_range, const Connector& connector, const R10Timings& timings,
         const bus::BusSender& sender, bus::BusReceiver& receiver);

// One session: connect, then serve the device and the bus until the session fails (the
// error's text) or shutdown (none).
std::optional<std::string> connect_and_run(std::optional<float> tee_range, const Connector& connector,
                                           const R10Timings& timings, Reporter& reporter,
                                           bus::BusReceiver& receiver, ThreadState& thread);

}  // namespace wrenfold::actors::r10
