// POSIX sockets behind tcp.hpp.
#include "app/src/runtime/net/tcp.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace wrenfold::net {
namespace {

using Clock = std::chrono::steady_clock;

IoErrorKind kind_of(int code) {
    switch (code) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Linux gives both names the same value, and a repeated case label would not compile.
        case EWOULDBLOCK:
#endif
            return IoErrorKind::WouldBlock;
        case ETIMEDOUT: return IoErrorKind::TimedOut;
        // A peer that reset, an aborted connection and a write after the end are one kind to
        // callers; the detail text still tells them apart.
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE: return IoErrorKind::ConnectionReset;
        case EADDRINUSE: return IoErrorKind::AddrInUse;
        case EINTR: return IoErrorKind::Interrupted;
        default: return IoErrorKind::Other;
    }
}

IoResult<void> set_option(NativeSocket fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return tl::unexpected(last_error());
    return {};
}

IoResult<void> set_nonblocking_fd(NativeSocket fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return tl::unexpected(last_error());
    // Changes O_NONBLOCK alone and keeps the descriptor's other status flags. When the mode is
    // already right, the second system call is skipped.
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return tl::unexpected(last_error());
    return {};
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends early.
int millis_until(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // poll takes an int, so a longer wait is cut to about 24.8 days; the loops that use this check
    // their deadline again afterwards.
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

IoResult<std::size_t> receive(NativeSocket fd, std::span<char> buffer, int flags) {
    for (;;) {
        const auto n = ::recv(fd, buffer.data(), buffer.size(), flags);
        // Zero is a success too: for a non-empty buffer it means that the peer has closed its
        // side.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // A read time-out says EAGAIN: this is the connection given up on (its probes or its
        // writes went unanswered), and no read will bring anything more.
        if (errno == ETIMEDOUT) return tl::unexpected(IoError{IoErrorKind::NotConnected, last_error().detail});
        return tl::unexpected(last_error());
    }
}

IoError cancelled() { return IoError{IoErrorKind::Cancelled, "cancelled"}; }

}  // namespace

IoError from_errno(int code) {
    char buf[256] = {};
    // The GNU form may return a fixed string and leave buf untouched, so the returned pointer is
    // what gets used.
    const char* text = ::strerror_r(code, buf, sizeof buf);  // GNU form
    return IoError{kind_of(code), fmt::format("{} (os error {})", text, code)};
}

IoError last_error() { return from_errno(errno); }

void Socket::close() {
    if (handle_ != kInvalid) {
        ::close(handle_);
        // Makes a second close do nothing; otherwise it could close an unrelated descriptor that
        // had been given the same number.
        handle_ = kInvalid;
    }
}

IoResult<TcpStream> TcpStream::connect(const SocketAddr& address, std::chrono::milliseconds timeout,
                                       NativeSocket cancel) {
    // The empty function makes every event on `cancel` end the attempt, since `on_wake &&
    // on_wake()` is then false.
    return connect(address, timeout, cancel, {});
}

IoResult<TcpStream> TcpStream::connect(const SocketAddr& address, std::chrono::milliseconds timeout,
                                       NativeSocket wake, const std::function<bool()>& on_wake) {
    return connect(address, timeout, [&](NativeSocket socket, Clock::time_point deadline) {
        for (;;) {
            pollfd p[2] = {{socket, POLLOUT, 0}, {wake, POLLIN, 0}};
            // Without a wake handle just the first entry is polled, and p[1].revents stays at its
            // initial zero.
            const int r = ::poll(p, wake == Socket::kInvalid ? 1 : 2, millis_until(deadline));
            if (r < 0 && errno == EINTR) continue;
            // A wake-up is looked at before the socket. poll reports the handle again for as long
            // as it stays readable, so an on_wake that returns true must drain it or the attempt
            // spins.
            if (r > 0 && p[1].revents != 0) return on_wake && on_wake();
            return true;  // the socket, the deadline, or a failure the attempt's own check meets
        }
    });
}

IoResult<TcpStream> TcpStream::connect(const SocketAddr& address, std::chrono::milliseconds timeout,
                                       const ConnectWait& wait) {
    // Non-blocking from the start, so that connect returns at once and the wait can be bounded and
    // cancelled.
    Socket socket(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return tl::unexpected(last_error());
    if (::connect(socket.get(), address.get(), address.length) != 0) {
        if (errno != EINPROGRESS) return tl::unexpected(last_error());
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            pollfd p{socket.get(), POLLOUT, 0};
            // This zero-time poll decides whether the attempt has finished, so `wait` may return
            // true early or for no reason. It comes before the deadline check, so a connection
            // that completes right at the deadline still counts.
            const int r = ::poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return tl::unexpected(last_error());
            if (r > 0) break;
            if (Clock::now() >= deadline) return tl::unexpected(IoError{IoErrorKind::TimedOut, "connection timed out"});
            if (!wait(socket.get(), deadline)) return tl::unexpected(cancelled());
        }
        int error = 0;
        socklen_t len = sizeof error;
        // A failed attempt makes the socket writable as well; SO_ERROR tells the two apart.
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            return tl::unexpected(last_error());
        if (error != 0) return tl::unexpected(from_errno(error));
    }
    TcpStream stream(std::move(socket));
    // Back to blocking, because read passes no flags and relies on the socket's mode to wait for
    // data.
    if (auto r = stream.set_nonblocking(false); !r) return tl::unexpected(r.error());
    return stream;
}

IoResult<void> TcpStream::set_nodelay(bool on) { return set_option(socket_.get(), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

IoResult<void> TcpStream::set_keepalive(const KeepAlive& times) {
    struct Option {
        int level, name, value;
    };
    // TCP_KEEPIDLE and TCP_KEEPINTVL take seconds, TCP_USER_TIMEOUT milliseconds. With the
    // defaults both ways of giving up agree: 10 + 5 * 2 = 20 s, and 20000 ms.
    const Option options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1},
        {IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(times.idle.count())},
        {IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(times.interval.count())},
        {IPPROTO_TCP, TCP_KEEPCNT, times.probes},
        // It also ends a connection whose probes go unanswered this long, whatever their count;
        // and without it, bytes in flight to a vanished peer are retried for 15 minutes.
        {IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(times.unacknowledged.count())},
    };
    // Stops at the first option that fails; those set before it stay in force.
    for (const auto& o : options)
        if (auto r = set_option(socket_.get(), o.level, o.name, o.value); !r) return r;
    return {};
}

IoResult<void> TcpStream::set_nonblocking(bool on) { return set_nonblocking_fd(socket_.get(), on); }

IoResult<void> TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
    // To SO_RCVTIMEO a zero time means waiting without limit, the opposite of a very short
    // time-out, so it is refused.
    if (timeout <= std::chrono::milliseconds::zero())
        return tl::unexpected(IoError{IoErrorKind::Other, "cannot set a zero duration timeout"});
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // 1500 ms becomes 1 s and 500000 µs; the remainder keeps tv_usec below one million, as the
    // kernel requires.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return tl::unexpected(last_error());
    return {};
}

IoResult<std::size_t> TcpStream::read(std::span<char> buffer) { return receive(socket_.get(), buffer, 0); }

IoResult<std::size_t> TcpStream::read_available(std::span<char> buffer) {
    // MSG_DONTWAIT holds for this call alone and leaves the socket's mode as it is. With nothing
    // to read, the result is a WouldBlock error.
    return receive(socket_.get(), buffer, MSG_DONTWAIT);
}

bool TcpStream::gone_unheard() const {
    char byte = 0;
    for (;;) {
        // MSG_PEEK leaves the byte for the next read. Unread data therefore answers false even if
        // the peer closed after sending it; the end shows once that data has been read.
        const auto n = ::recv(socket_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return n == 0;
        if (errno == EINTR) continue;
        // EAGAIN means a quiet but open connection; other errors count as gone.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

IoResult<void> TcpStream::write_all(std::string_view bytes, std::optional<std::chrono::milliseconds> timeout,
                                    NativeSocket cancel) {
    // One deadline covers the whole call, so a peer that takes a few bytes at a time cannot extend
    // it.
    const auto deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // could end the process. MSG_DONTWAIT brings a full buffer back here, where the poll below
        // can also watch `cancel` and the deadline. After an error, part of the bytes may already
        // have been sent, and the caller is not told how many.
        const auto n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return tl::unexpected(IoError{IoErrorKind::Other, "failed to write whole buffer"});
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(last_error());
        // The peer's window is full: wait for room, within what is left of the time-out.
        for (;;) {
            if (deadline && Clock::now() >= *deadline)
                return tl::unexpected(IoError{IoErrorKind::TimedOut, "write timed out"});
            pollfd p[2] = {{socket_.get(), POLLOUT, 0}, {cancel, POLLIN, 0}};
            // `cancel` is watched just while waiting for room, so bytes that fit at once go out
            // even if it is already readable.
            const int r = ::poll(p, cancel == Socket::kInvalid ? 1 : 2, deadline ? millis_until(*deadline) : -1);
            if (r < 0 && errno != EINTR) return tl::unexpected(last_error());
            if (r > 0 && p[1].revents != 0) return tl::unexpected(cancelled());
            // Reached for an error or hang-up on the socket too; the next send then reports it. A
            // time-out or an interrupted poll goes round to the deadline check instead.
            if (r > 0) break;
        }
    }
    return {};
}

IoResult<SocketAddr> TcpStream::peer_addr() const {
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    if (::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&storage), &len) != 0)
        return tl::unexpected(last_error());
    return SocketAddr::from_native(reinterpret_cast<const sockaddr*>(&storage), len);
}

IoResult<TcpListener> TcpListener::bind(const SocketAddr& address) {
    Socket socket(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return tl::unexpected(last_error());
    // Must come before bind to have an effect; it lets a restarted server take its port again
    // while old connections are still in TIME_WAIT.
    if (auto r = set_option(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1); !r) return tl::unexpected(r.error());
    if (::bind(socket.get(), address.get(), address.length) != 0) return tl::unexpected(last_error());
    if (::listen(socket.get(), 128) != 0) return tl::unexpected(last_error());
    return TcpListener(std::move(socket));
}

IoResult<void> TcpListener::set_nonblocking(bool on) { return set_nonblocking_fd(socket_.get(), on); }

IoResult<std::pair<TcpStream, SocketAddr>> TcpListener::accept() {
    for (;;) {
        sockaddr_storage storage{};
        // Set anew for each try, because accept4 overwrites it with the length of the peer's
        // address.
        socklen_t len = sizeof storage;
        // The accepted socket is blocking whatever the listener's mode.
        const int fd = ::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&storage), &len, SOCK_CLOEXEC);
        if (fd >= 0)
            return std::pair{TcpStream(Socket(fd)),
                             SocketAddr::from_native(reinterpret_cast<const sockaddr*>(&storage), len)};
        if (errno == EINTR) continue;
        // On a non-blocking listener with nobody waiting this is WouldBlock, which is no fault of
        // the listener.
        return tl::unexpected(last_error());
    }
}

IoResult<SocketAddr> TcpListener::local_addr() const {
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    // After a bind to port 0 this gives the port that the kernel chose.
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&storage), &len) != 0)
        return tl::unexpected(last_error());
    return SocketAddr::from_native(reinterpret_cast<const sockaddr*>(&storage), len);
}

IoResult<bool> wait_readable(std::span<ReadWait> waits, std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> fds;
    fds.reserve(waits.size());
    for (auto& w : waits) {
        fds.push_back(pollfd{w.handle, POLLIN, 0});
        // Cleared before the poll, so a time-out, an interruption or an error leaves no flag from
        // an earlier call.
        w.ready = false;
    }
    int ms = -1;
    if (timeout) {
        const auto count = timeout->count();
        // Zero or less checks once without waiting, and no time-out at all leaves ms at -1, which
        // waits without limit.
        ms = count <= 0 ? 0 : (count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count));
    }
    const int r = ::poll(fds.data(), fds.size(), ms);
    if (r < 0) {
        // An interrupted wait looks like a time-out, so false does not prove that the whole time
        // has passed.
        if (errno == EINTR) return false;
        return tl::unexpected(last_error());
    }
    // Entries keep the order of `waits`, so the index links them. Hang-ups and errors count as
    // ready too, and the read that follows finds out which it was.
    for (std::size_t i = 0; i < fds.size(); ++i) waits[i].ready = fds[i].revents != 0;
    return r > 0;
}

}  // namespace wrenfold::net
