#pragma once
// One session with one Mevo: connect, queue the start-up operations, then follow the bus and
// the device until the connection fails, goes stale or the bus shuts down.

#include <optional>
#include <string>

#include "app/src/actors/mevo/actor.hpp"
#include "app/src/runtime/actors/device_session.hpp"
#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::actors::mevo {

// The failure's text, or none when the session must end. The session starts in
// `requested_mode` and keeps it at the last mode asked for on the bus, so that the next session
// starts there. It runs by `target` as it is at its start, and takes the device settings saved
// meanwhile where it runs; another address or camera mode restarts it.
std::optional<std::string> run_session(DeviceSession& session, Live<MevoTarget>& target, const MevoTimings& timings,
                                       config::ShotDetectionMode& requested_mode);

}  // namespace wrenfold::actors::mevo
