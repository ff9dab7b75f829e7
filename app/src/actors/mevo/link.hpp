#pragma once
// The Mevo's TCP socket as the client's link: reads that take only what has arrived, frame
// writes bounded by the write time-out and ended by the actor's stop (never SIGPIPE), and the
// socket as the descriptor the session sleeps on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <tl/expected.hpp>

#include "app/src/runtime/actors/device_session.hpp"
#include "app/src/runtime/net/tcp.hpp"
#include "kestrum/src/error.hpp"
#include "orvane/src/transport.hpp"

namespace wrenfold::actors::mevo {

class TcpLink final : public orvane::io::Transport {
public:
    // `stop`: a descriptor that becomes readable when the actor stops.
    TcpLink(net::TcpStream stream, std::chrono::milliseconds write_bound, int stop)
        : stream_(std::move(stream)), write_bound_(write_bound), stop_(stop) {}

    tl::expected<std::size_t, orvane::io::IoError> read(std::span<std::uint8_t> buffer) override;
    tl::expected<void, orvane::io::IoError> write(std::span<const std::uint8_t> bytes) override;
    int wake_fd() const override { return stream_.native_handle(); }

private:
    net::TcpStream stream_;
    std::chrono::milliseconds write_bound_;
    int stop_;
};

// Opens the connection within `timeout` with Nagle's algorithm off. While it is under way the
// session keeps reading the bus and its settings, and none comes back when the session must end
// first (the actor stops, or a save asks for another device). A failure is Io ("connection
// timed out" when the time-out passed).
tl::expected<std::optional<std::unique_ptr<TcpLink>>, kestrum::ConnError> connect_link(
    const net::SocketAddr& address, std::chrono::milliseconds timeout, std::chrono::milliseconds write_bound,
    DeviceSession& session);

}  // namespace wrenfold::actors::mevo
