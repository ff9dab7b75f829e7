#include "kestrum/src/conn.hpp"

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace kestrum {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

int remaining_ms(steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd until the deadline: true when ready, false on time-out.
tl::expected<bool, ConnError> wait_for(int fd, short events, steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return tl::unexpected(ConnError::io_errno(errno));
    }
}

}  // namespace

SocketFd& SocketFd::operator=(SocketFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

SocketFd::~SocketFd() {
    if (fd_ >= 0) ::close(fd_);
}

BinaryConnection::BinaryConnection(SocketFd socket) : socket_(std::move(socket)) {
    const int on = 1;
    (void)::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // best effort
}

tl::expected<PendingConnect, ConnError> PendingConnect::start(const sockaddr* address, socklen_t length) {
    SocketFd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return tl::unexpected(ConnError::io_errno(errno));
    if (::connect(fd.get(), address, length) != 0 && errno != EINPROGRESS) {
        return tl::unexpected(ConnError::io_errno(errno));
    }
    return PendingConnect(std::move(fd));
}

tl::expected<BinaryConnection, ConnError> PendingConnect::finish() && {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) return tl::unexpected(ConnError::io_errno(error));
    // Back to blocking: the client chooses its own mode.
    const int flags = ::fcntl(socket_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return tl::unexpected(ConnError::io_errno(errno));
    }
    return BinaryConnection(std::move(socket_));
}

tl::expected<BinaryConnection, ConnError> BinaryConnection::connect_timeout(const sockaddr* address,
                                                                            socklen_t length, milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    auto pending = PendingConnect::start(address, length);
    if (!pending) return tl::unexpected(pending.error());
    const auto ready = wait_for(pending->native_handle(), POLLOUT, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return tl::unexpected(ConnError::io("connection timed out"));
    return std::move(*pending).finish();
}

tl::expected<void, ConnError> BinaryConnection::set_nonblocking() {
    const int flags = ::fcntl(socket_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return tl::unexpected(ConnError::io_errno(errno));
    }
    return {};
}

tl::expected<void, ConnError> BinaryConnection::send(const protocol::Command& command, BusAddr dest) {
    if (on_send) on_send(command, dest);
    out_.clear();
    command.encode(dest).encode_into(out_);
    return write_all(out_);
}

tl::expected<void, ConnError> BinaryConnection::write_all(ByteView bytes) {
    if (broken_) return tl::unexpected(ConnError::io("connection unusable after an incomplete write"));
    const auto deadline = steady_clock::now() + write_timeout_;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(socket_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto ready = wait_for(socket_.get(), POLLOUT, deadline);
            if (ready && *ready) continue;
            broken_ = true;
            if (!ready) return tl::unexpected(ready.error());
            return tl::unexpected(ConnError::io("write timed out"));
        }
        broken_ = true;
        return tl::unexpected(n < 0 ? ConnError::io_errno(errno) : ConnError::io("write returned zero"));
    }
    return {};
}

tl::expected<std::optional<std::size_t>, ConnError> BinaryConnection::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
        if (n > 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
        if (n == 0) return tl::unexpected(ConnError::disconnected());
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
        return tl::unexpected(ConnError::io_errno(errno));
    }
}

}  // namespace kestrum
