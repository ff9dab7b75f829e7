/*
 * Opens a non-blocking IPv4 TCP connection and wraps it as an orvane Transport. connect_link()
 * starts the connect, waits for its outcome within the time-out and hands the descriptor to a
 * TcpLink, which closes it when destroyed. From then on a read returns at once with whatever is
 * there, while a write may wait for room in the socket up to its bound.
 */
#include "kestrum/tests/support/tcp_link.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrum::test {

namespace {

using orvane::io::IoError;
using orvane::io::Kind;

IoError os_error(int code) { return IoError{Kind::Other, std::strerror(code)}; }

class TcpLink final : public orvane::io::Transport {
public:
    TcpLink(int fd, std::chrono::milliseconds write_bound) : fd_(fd), write_bound_(write_bound) {}
    ~TcpLink() override { ::close(fd_); }
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    tl::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        for (;;) {
            // A count of 0 is passed on as a success: for a non-empty buffer it means the peer has
            // closed its side, while "nothing yet" comes back as would_block.
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return tl::unexpected(IoError::would_block());
            return tl::unexpected(os_error(errno));
        }
    }

    tl::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override {
        // One deadline covers the whole buffer, so partial sends don't renew it: with a 2 s bound,
        // if 600 of 1000 bytes go at once, the other 400 share what is left of the 2 s. It is
        // looked at only when the socket is full. After a time-out the bytes already taken stay
        // sent, and the error doesn't say how many.
        const auto deadline = std::chrono::steady_clock::now() + write_bound_;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd_, POLLOUT, 0};
                // Less than a whole millisecond left counts as 0 and ends the write. A poll that
                // was interrupted falls through to another send, with the remaining time worked
                // out afresh.
                if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
                    return tl::unexpected(IoError{Kind::TimedOut, "write timed out"});
                }
                continue;
            }
            // A send that returns 0 sets no errno, so EIO stands in for a stale value.
            return tl::unexpected(os_error(n < 0 ? errno : EIO));
        }
        return {};
    }

    // The descriptor is only lent for polling; the link still owns and closes it.
    int wake_fd() const override { return fd_; }

private:
    int fd_;
    std::chrono::milliseconds write_bound_;
};

}  // namespace

tl::expected<std::unique_ptr<orvane::io::Transport>, std::string> connect_link(const sockaddr_in& address,
                                                                               std::chrono::milliseconds timeout,
                                                                               std::chrono::milliseconds write_bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return tl::unexpected(std::string(std::strerror(errno)));
    // On a non-blocking socket EINPROGRESS is the usual answer, not a failure: the connect goes on
    // in the background.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        // Saved first, because close() may overwrite errno.
        const int e = errno;
        ::close(fd);
        return tl::unexpected(std::string(std::strerror(e)));
    }
    pollfd p{fd, POLLOUT, 0};
    int error = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 ? 0 : ETIMEDOUT;
    socklen_t len = sizeof error;
    // Writable only means that the attempt has ended; SO_ERROR tells how, 0 for connected or, for
    // instance, ECONNREFUSED.
    if (error == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
        ::close(fd);
        return tl::unexpected(std::string(std::strerror(error)));
    }
    // Turns off Nagle's algorithm, so small writes go out without waiting for earlier ones to be
    // acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::make_unique<TcpLink>(fd, write_bound);
}

}  // namespace kestrum::test
