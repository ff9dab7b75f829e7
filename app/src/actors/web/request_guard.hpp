#pragma once
// Who may change the program's state. The state-changing routes and the WebSocket refuse a
// page of another site (an Origin that is not the server's own) and a request that names the
// server by a host name that some DNS could point here (DNS rebinding makes such a page's
// Origin and Host agree). IP address literals, localhost and this machine's own name pass,
// so the dashboard keeps working from a phone on the local network.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::actors::web {

// The names that can only mean this machine, lower-case.
struct LocalNames {
    std::vector<std::string> names;

    // "localhost", the host name, and the host name with and without ".local".
    static LocalNames of_this_machine();
    static LocalNames from_host_name(std::string_view host_name);
};

// True for a Host header ("name", "name:port", "[v6]:port") naming this machine by an IP
// address literal or one of `local`'s names (case-insensitive).
bool is_local_host(std::string_view host, const LocalNames& local);

// Browsers send Origin on cross-site requests; same-origin pages, the native client and
// scripts send our own origin or none.
bool is_foreign_origin(const std::optional<std::string>& origin, const std::optional<std::string>& host);

}  // namespace wrenfold::actors::web
