#pragma once
// One session with an R10, as the device-session driver runs it.

#include <optional>
#include <string>

#include "app/src/actors/r10/actor.hpp"
#include "app/src/runtime/actors/device_session.hpp"

namespace wrenfold::actors::r10 {

// Connects, then serves the device and the bus until the session fails (the error's text) or
// must end (none). The tee distance (yards, none: the device's own) goes to the device when it
// wakes, and again when a save changes it.
std::optional<std::string> run_session(Live<std::optional<float>>& tee_range, const Connector& connector,
                                       const R10Timings& timings, DeviceSession& session);

}  // namespace wrenfold::actors::r10
