#pragma once
// TCP streams and listeners with the few options the simulator links need: connect with a
// time-out, no-delay, keep-alive times, reads that never wait longer than asked, writes with a
// time-out, and a readiness wait over several descriptors.
//
// The interface names no platform type beyond the native handle; this file's POSIX
// implementation lives in tcp.cpp, and a Winsock one could stand beside it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "app/src/runtime/net/error.hpp"
#include "app/src/runtime/net/keepalive.hpp"
#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::net {

#if defined(_WIN32)
using NativeSocket = unsigned long long;  // SOCKET
#else
using NativeSocket = int;
#endif

template <class T>
using IoResult = tl::expected<T, IoError>;

// An owned socket descriptor, closed on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(NativeSocket handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, kInvalid);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    bool valid() const { return handle_ != kInvalid; }
    NativeSocket get() const { return handle_; }
    void close();

#if defined(_WIN32)
    static constexpr NativeSocket kInvalid = ~0ull;
#else
    static constexpr NativeSocket kInvalid = -1;
#endif

private:
    NativeSocket handle_ = kInvalid;
};

class TcpStream {
public:
    // Connects, giving up after `timeout` with a TimedOut error, or with a Cancelled error as
    // soon as `cancel` (when given) becomes readable.
    static IoResult<TcpStream> connect(const SocketAddr& address, std::chrono::milliseconds timeout,
                                       NativeSocket cancel = Socket::kInvalid);
    // The same, for a caller with work of its own meanwhile: each time `wake` becomes readable
    // `on_wake` runs, and the attempt goes on while it returns true (Cancelled once it does not).
    static IoResult<TcpStream> connect(const SocketAddr& address, std::chrono::milliseconds timeout,
                                       NativeSocket wake, const std::function<bool()>& on_wake);
    // Sleeps until `socket` is writable (or hung up) or `deadline` passes, beside whatever the
    // caller watches; false when the caller gives the attempt up.
    using ConnectWait = std::function<bool(NativeSocket socket, std::chrono::steady_clock::time_point deadline)>;
    // The same, waiting through `wait` (Cancelled once it returns false).
    static IoResult<TcpStream> connect(const SocketAddr& address, std::chrono::milliseconds timeout,
                                       const ConnectWait& wait);

    explicit TcpStream(Socket socket) : socket_(std::move(socket)) {}

    IoResult<void> set_nodelay(bool on);
    // Probes a quiet connection and bounds unacknowledged writes by `times`: a vanished peer
    // ends the connection, and the next read or write fails with the system's reason.
    IoResult<void> set_keepalive(const KeepAlive& times);
    IoResult<void> set_nonblocking(bool on);
    // Blocking reads give up after this long with a WouldBlock or TimedOut error.
    IoResult<void> set_read_timeout(std::chrono::milliseconds timeout);

    // Reads up to buffer.size() bytes; 0 means the peer closed its side. In non-blocking mode
    // (or after a read time-out) "no data" is an error whose is_no_data() holds; a connection
    // the system gave up on is a NotConnected error.
    IoResult<std::size_t> read(std::span<char> buffer);
    // Reads only what is already there, whatever the socket's mode.
    IoResult<std::size_t> read_available(std::span<char> buffer);
    // The peer has closed (or reset) the connection without sending a byte; reads nothing.
    bool gone_unheard() const;

    // Writes every byte, waiting for room at most `timeout` in all (TimedOut after that).
    // Without a time-out it waits as long as the peer takes. A wait for room ends with a
    // Cancelled error as soon as `cancel` (when given) becomes readable.
    IoResult<void> write_all(std::string_view bytes, std::optional<std::chrono::milliseconds> timeout,
                             NativeSocket cancel = Socket::kInvalid);

    IoResult<SocketAddr> peer_addr() const;
    NativeSocket native_handle() const { return socket_.get(); }
    void close() { socket_.close(); }

private:
    Socket socket_;
};

class TcpListener {
public:
    // Binds with address reuse (a restarted server is not held up by old connections) and
    // starts listening.
    static IoResult<TcpListener> bind(const SocketAddr& address);

    IoResult<void> set_nonblocking(bool on);
    // The next waiting client; a WouldBlock error in non-blocking mode when none is waiting.
    IoResult<std::pair<TcpStream, SocketAddr>> accept();
    IoResult<SocketAddr> local_addr() const;
    NativeSocket native_handle() const { return socket_.get(); }

private:
    explicit TcpListener(Socket socket) : socket_(std::move(socket)) {}
    Socket socket_;
};

// One descriptor to wait on for reading, and whether it became readable (or hung up).
struct ReadWait {
    NativeSocket handle;
    bool ready = false;
};

// Waits until one of the descriptors is readable or `timeout` passes (none: no limit).
// Returns whether any became ready; an interrupted wait counts as not ready.
IoResult<bool> wait_readable(std::span<ReadWait> waits, std::optional<std::chrono::milliseconds> timeout);

}  // namespace wrenfold::net
