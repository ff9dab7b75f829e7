#pragma once
// The Open Connect server: lets another launch-monitor program that speaks GSPro's Open
// Connect API deliver its shots and readiness to the bus, one client at a time.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "app/src/runtime/actors/actor.hpp"
#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::actors::openconnect {

inline constexpr std::string_view kTarget = "wrenfold::actors::openconnect";
// Unconsumed bytes a client may leave in the buffer before it is dropped.
inline constexpr std::size_t kMaxBuffered = 1048576;

// Every duration of the server, in one place so that tests can shorten them.
struct OpenConnectTimings {
    // Waits after failed binds: the first, the growth per failure and the largest.
    std::chrono::milliseconds bind_backoff_step{1000};
    std::chrono::milliseconds bind_backoff_max{15000};
    // How often the listener and an idle client look at the shutdown flag.
    std::chrono::milliseconds accept_poll{100};
    std::chrono::milliseconds read_timeout{100};
    // A client that stops reading fails the reply after this long instead of holding the server.
    std::chrono::milliseconds write_timeout{5000};
};

class OpenConnectServerActor final : public Actor {
public:
    explicit OpenConnectServerActor(net::SocketAddr bind, OpenConnectTimings timings = {});

    // Spawns the thread "device:<id>"; throws FatalError("failed to spawn openconnect
    // thread: ...") when it cannot be created.
    void start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) override;

    // True when the section is gone or its bind address no longer parses or differs.

    const net::SocketAddr& bind() const { return bind_; }

private:
    net::SocketAddr bind_;
    OpenConnectTimings timings_;
};

}  // namespace wrenfold::actors::openconnect
