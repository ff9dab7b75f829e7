#pragma once
// Keeps the GSPro link from dialling this program's own Open Connect server. Aimed at it, the
// link would show connected with its heartbeats answered by itself, and hold the port that a
// real GSPro needs.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/src/runtime/actors/reporter.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::actors::gspro {

// The addresses this program's Open Connect servers listen on, read afresh on every call.
using OwnListeners = std::function<std::vector<net::SocketAddr>()>;

// The bind of every Open Connect server section, 0.0.0.0:921 when it has none, as resolution
// reads them; a bind that does not parse runs no server and is left out.
std::vector<net::SocketAddr> configured_listeners(const config::WrenfoldConfig& config);

// True when a connection to `target` would land on a listener bound to `listener`: the same
// port, and the same address, or a wildcard listener and a target on this machine (a
// loopback address, or the wildcard, which connects to this machine). A wildcard IPv6
// listener takes IPv4 too (it is bound dual-stack). The machine's other interface addresses
// are not looked up.
bool reaches(const net::SocketAddr& target, const net::SocketAddr& listener);

// "GSPro link target 127.0.0.1:921 is this program's own Open Connect server; move one of
// them to another port"
std::string own_server_text(const net::SocketAddr& target);

enum class OwnServer {
    None,     // the target is no listener of this program
    Ended,    // it was; the clash has ended
    Stopped,  // the actor was stopped while it was
};

// The name of the clash among the actor's standing alerts, and its telemetry key.
inline constexpr std::string_view kOwnServerAlert = "own_server";
inline constexpr std::string_view kErrorKey = "error";

// Sleeps until the deadline, doing what the link does meanwhile; false at the stop.
using WaitUntil = std::function<bool(std::chrono::steady_clock::time_point deadline)>;

// Returns at once unless `target` is one of `listeners`. Otherwise reports the clash once (the
// warning, a standing error alert that every dashboard gets on connecting, and status
// disconnected with the text under "error") and checks again every `recheck` (waiting through
// `wait`), without dialling, until the clash ends (the standing alert is cleared; the caller's
// next status clears "error") or the actor is stopped.
OwnServer wait_while_own_server(const net::SocketAddr& target, const OwnListeners& listeners,
                                std::chrono::milliseconds recheck, Reporter& reporter, const WaitUntil& wait);

}  // namespace wrenfold::actors::gspro
