#pragma once
// A TCP link for the package's own tests: the client's transport over a loopback socket, with
// reads that never wait and writes bounded in time, as the device actor's link behaves.

#include <chrono>
#include <memory>
#include <string>

#include <netinet/in.h>

#include <tl/expected.hpp>

#include "orvane/src/transport.hpp"

namespace kestrum::test {

// Connects within `timeout`; the error is the system's text.
tl::expected<std::unique_ptr<orvane::io::Transport>, std::string> connect_link(
    const sockaddr_in& address, std::chrono::milliseconds timeout = std::chrono::seconds(2),
    std::chrono::milliseconds write_bound = std::chrono::seconds(2));

}  // namespace kestrum::test
