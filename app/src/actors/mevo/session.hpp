#pragma once
// One session with one Mevo: connect, queue the start-up operations, then follow the bus and
// the device until the connection fails, goes stale or the bus shuts down.

#include <optional>
#include <string>

#include "app/src/actors/mevo/actor.hpp"
#include "app/src/runtime/actors/device_session.hpp"
#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::actors::mevo {

// The failure's text, or none when the bus shut down. The session starts in `requested_mode`
// and keeps it at the last mode asked for on the bus, so that the next session starts there.
std::optional<std::string> run_session(DeviceSession& session, const net::SocketAddr& address,
                                       const MevoSettings& settings, const MevoTimings& timings,
                                       config::ShotDetectionMode& requested_mode);

}  // namespace wrenfold::actors::mevo
