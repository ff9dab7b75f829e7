#include "app/src/actors/mevo/link.hpp"

#include <string_view>

#include "app/src/runtime/actors/wait.hpp"

namespace wrenfold::actors::mevo {

namespace {

using orvane::io::IoError;

IoError to_io(const net::IoError& e) {
    switch (e.kind) {
        case net::IoErrorKind::WouldBlock: return IoError::would_block(e.text);
        case net::IoErrorKind::TimedOut: return IoError{orvane::io::Kind::TimedOut, e.text};
        case net::IoErrorKind::ConnectionReset: return IoError{orvane::io::Kind::ConnectionReset, e.text};
        default: return IoError{orvane::io::Kind::Other, e.text};
    }
}

}  // namespace

tl::expected<std::size_t, IoError> TcpLink::read(std::span<std::uint8_t> buffer) {
    auto n = stream_.read_available(std::span<char>(reinterpret_cast<char*>(buffer.data()), buffer.size()));
    if (!n) return tl::unexpected(to_io(n.error()));
    return *n;
}

tl::expected<void, IoError> TcpLink::write(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto r = stream_.write_all(text, write_bound_); !r) return tl::unexpected(to_io(r.error()));
    return {};
}

tl::expected<std::optional<std::unique_ptr<TcpLink>>, kestrum::ConnError> connect_link(
    const net::SocketAddr& address, std::chrono::milliseconds timeout, std::chrono::milliseconds write_bound,
    bus::BusReceiver& receiver, const std::function<void(const message::WrenfoldMessage&)>& on_message) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!drain_bus(receiver, on_message)) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A message on the bus cuts the attempt short; it starts again once the bus is read.
        auto stream = net::TcpStream::connect(address, std::max(left, std::chrono::milliseconds(0)), receiver.wake_fd());
        if (!stream && stream.error().kind == net::IoErrorKind::Cancelled) continue;
        if (!stream) return tl::unexpected(kestrum::ConnError::io(stream.error().text));
        (void)stream->set_nodelay(true);  // best effort
        return std::optional(std::make_unique<TcpLink>(std::move(*stream), write_bound));
    }
}

}  // namespace wrenfold::actors::mevo
