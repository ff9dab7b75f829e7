#pragma once
// Start-up and shutdown of the program.

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "app/src/runtime/actors/system.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/cli.hpp"
#include "app/src/runtime/drain.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::app {

inline constexpr std::string_view log_target = "wrenfold";

// The program after start-up: the shared state, the main sender of the bus and the drain.
class Running {
public:
    Running(std::shared_ptr<state::SystemState> state, std::shared_ptr<actors::Registry> registry,
            bus::ChannelSender bus);
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // Cancels the drain; running actors are left alone (shutdown stops them).
    ~Running() = default;

    const std::shared_ptr<state::SystemState>& state() const { return state_; }
    const std::shared_ptr<actors::Registry>& registry() const { return registry_; }
    const bus::ChannelSender& bus() const { return bus_; }

    // Logs "shutting down...", stops every registered actor (the system actor included) and
    // gives their threads one bounded time to let go of their devices, and cancels the drain.
    void shutdown();

private:
    std::shared_ptr<state::SystemState> state_;
    std::shared_ptr<actors::Registry> registry_;
    bus::ChannelSender bus_;
    Drain drain_;
};

// Everything before the run: the configuration (created with defaults when missing), the
// bus, the shared state, in window mode the default web server, the system actor (confirmed
// running before anything else starts), every configured actor, and the drain. Throws
// actors::FatalError when the system actor or an actor's thread cannot start.
std::unique_ptr<Running> start(const Options& options);

// Window mode: adds and saves web server "0" on 127.0.0.1:5880 when the configuration has
// no web server.
void add_default_webserver(state::store::SystemConfig& config);

// "http://127.0.0.1:<port>" for an unspecified address (0.0.0.0 or ::), otherwise
// "http://<address>".
std::string base_url(const net::SocketAddr& bind);

// The dashboard's base URL from the first web server's bind. Error: "no valid webserver
// bind address in config".
tl::expected<std::string, std::string> dashboard_base_url(const config::WrenfoldConfig& config);

// The program: start-up, the run until SIGINT or SIGTERM (headless), shutdown. Returns the
// exit status; texts for the user go to standard output and standard error.
int main_entry(int argc, const char* const* argv);

}  // namespace wrenfold::app
