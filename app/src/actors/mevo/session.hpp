#pragma once
// One session with one Mevo: connect, queue the start-up operations, then follow the bus and
// the device until the connection fails, goes stale or the bus shuts down.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/src/actors/mevo/mod.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "app/src/runtime/bus.hpp"
#include "kestrum/src/error.hpp"

namespace wrenfold::actors::mevo {

// What outlives a session on the actor's thread.
struct ThreadState {
    bool ever_connected = false;
    std::optional<std::string> device_name;
    config::ShotDetectionMode requested_mode = config::ShotDetectionMode::Full;  // the last mode asked for
};

// Keeps the last shot mode asked for in `message`, if it asks for one.
void follow_mode(ThreadState& thread, const message::WrenfoldMessage& message);

// Success when the bus shut down; otherwise the error that ended the session.
tl::expected<void, kestrum::ConnError> connect_and_run(const net::SocketAddr& address, const MevoSettings& settings,
                                                       const MevoTimings& timings, Reporter& reporter,
                                                       bus::BusReceiver& receiver, ThreadState& thread);

kestrum::DetectionMode device_mode(config::ShotDetectionMode mode);

}  // namespace wrenfold::actors::mevo
