#pragma once
// The Open Connect server: lets another launch-monitor program that speaks GSPro's Open
// Connect API deliver its shots and readiness to the bus, one client at a time.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "app/src/runtime/actors/pace.hpp"
#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/actors/thread_actor.hpp"
#include "app/src/runtime/net/keepalive.hpp"
#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::actors::openconnect {

inline constexpr std::string_view kTarget = "wrenfold::actors::openconnect";
// Unconsumed bytes a client may leave in the buffer before it is dropped.
inline constexpr std::size_t kMaxBuffered = 1048576;

// Every duration and bound of the server, in one place so that tests can shorten them.
struct OpenConnectTimings {
    // Waits after failed binds: the first, the growth per failure and the largest.
    std::chrono::milliseconds bind_backoff_step{1000};
    std::chrono::milliseconds bind_backoff_max{15000};
    // A client that stops reading fails the reply after this long instead of holding the server.
    std::chrono::milliseconds write_timeout{5000};
    // A client whose machine vanished lets the next one in this soon, not hours later.
    net::KeepAlive keepalive;
    // A device id is a name: beyond this many bytes it is cut, for every event of a shot and
    // the device's telemetry carry it.
    std::size_t device_id_bytes = 128;
    // Alerts and the lines a client's traffic causes, limited per text.
    LimiterSettings limits;
    // How fast clients' messages (and connections) are taken: "Shot received" means the shot
    // is on the bus, so a client cannot send faster than the bus's receivers drain.
    PaceSettings pace;
};

// Serves on the thread "device:<id>". It acts on no bus message, so it leaves the bus unread
// and sleeps on its socket and its shutdown flag alone.
class OpenConnectServerActor final : public ThreadActor {
public:
    explicit OpenConnectServerActor(net::SocketAddr bind, OpenConnectTimings timings = {});

    // True when the section is gone or its bind address no longer parses or differs.

    const net::SocketAddr& bind() const { return bind_; }

protected:
    std::string thread_name(const std::string& actor_id) const override { return "device:" + actor_id; }
    ThreadBody body(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                    bus::BusReceiver receiver) override;

private:
    net::SocketAddr bind_;
    OpenConnectTimings timings_;
};

}  // namespace wrenfold::actors::openconnect
