/*
 * Adapts a TCP stream to the byte-span reads and writes of the Mevo link and opens the connection.
 * Both connecting and writing are tied to the session's stop as well as to a time limit. Stream
 * errors are passed on to the caller.
 */
#include "app/src/actors/mevo/link.hpp"

#include <poll.h>

#include <string_view>

namespace wrenfold::actors::mevo {

tl::expected<std::size_t, orvane::io::IoError> TcpLink::read(std::span<std::uint8_t> buffer) {
    auto n = stream_.read_available(std::span<char>(reinterpret_cast<char*>(buffer.data()), buffer.size()));
    if (!n) return tl::unexpected(std::move(n.error()));
    return *n;
}

tl::expected<void, orvane::io::IoError> TcpLink::write(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto r = stream_.write_all(text, write_bound_, stop_); !r) return tl::unexpected(std::move(r.error()));
    return {};
}

tl::expected<std::optional<std::unique_ptr<TcpLink>>, kestrum::ConnError> connect_link(
    const net::SocketAddr& address, std::chrono::milliseconds timeout, std::chrono::milliseconds write_bound,
    DeviceSession& session) {
    // The session does the waiting for the socket to become writable, so it stays in control while
    // the connection is pending.
    auto stream = net::TcpStream::connect(address, timeout, [&session](int socket, std::chrono::steady_clock::time_point deadline) {
        return session.wait_until(deadline, Watch{socket, POLLOUT, 0});
    });
    // Cancellation is tested first so that a stop yields an empty result, not a connection error.
    if (!stream && stream.error().kind == net::IoErrorKind::Cancelled) return std::nullopt;
    if (!stream) return tl::unexpected(kestrum::ConnError::io(stream.error().text()));
    (void)stream->set_nodelay(true);  // best effort
    // The link keeps the stop descriptor and hands it to each write.
    return std::optional(std::make_unique<TcpLink>(std::move(*stream), write_bound, session.stop_fd()));
}

}  // namespace wrenfold::actors::mevo
