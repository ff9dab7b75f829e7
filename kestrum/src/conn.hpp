#pragma once
// The TCP connection to a Mevo: commands out as frames, bytes in through the splitter.
// Writes never raise SIGPIPE and never leave half a frame behind silently: a frame that
// cannot be written within the write bound fails the connection for good.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <span>

#include <sys/socket.h>

#include <tl/expected.hpp>

#include "kestrum/src/addr.hpp"
#include "kestrum/src/envelope.hpp"
#include "kestrum/src/error.hpp"
#include "kestrum/src/frame.hpp"
#include "kestrum/src/protocol/command.hpp"

namespace kestrum {

// An owned socket descriptor.
class SocketFd {
public:
    SocketFd() = default;
    explicit SocketFd(int fd) : fd_(fd) {}
    SocketFd(SocketFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    SocketFd& operator=(SocketFd&& o) noexcept;
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    ~SocketFd();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

class BinaryConnection;

// A connect under way, for an owner that waits on other things too (a shutdown, say): wait
// until native_handle() is writable, then finish(). Dropping it abandons the attempt.
class PendingConnect {
public:
    static tl::expected<PendingConnect, ConnError> start(const sockaddr* address, socklen_t length);
    int native_handle() const { return socket_.get(); }
    // The open connection, or the error the connect ended with.
    tl::expected<BinaryConnection, ConnError> finish() &&;

private:
    explicit PendingConnect(SocketFd socket) : socket_(std::move(socket)) {}
    SocketFd socket_;
};

class BinaryConnection {
public:
    // Opens the connection, giving up after `timeout`, and switches Nagle's algorithm off.
    static tl::expected<BinaryConnection, ConnError> connect_timeout(const sockaddr* address, socklen_t length,
                                                                     std::chrono::milliseconds timeout);
    // Wraps a socket that is already connected.
    explicit BinaryConnection(SocketFd socket);

    // Calls on_send first, then writes the whole frame, waiting for room at most the write
    // bound. Any failure (and every send after one) is Io.
    tl::expected<void, ConnError> send(const protocol::Command& command, BusAddr dest);

    static tl::expected<Envelope, WireError> decode_wire(ByteView frame) { return kestrum::decode_wire(frame); }

    tl::expected<void, ConnError> set_nonblocking();
    // One read of at most the buffer's size: bytes read, none when nothing is there yet
    // (non-blocking), Disconnected when the peer closed, Io on failure.
    tl::expected<std::optional<std::size_t>, ConnError> read_some(std::span<std::uint8_t> buffer);

    int native_handle() const { return socket_.get(); }
    void set_write_timeout(std::chrono::milliseconds t) { write_timeout_ = t; }

    FrameSplitter splitter;
    std::deque<Bytes> pending;  // frames split off but not handed out yet
    std::function<void(const protocol::Command&, BusAddr)> on_send;
    std::function<void(const Envelope&)> on_recv;

private:
    tl::expected<void, ConnError> write_all(ByteView bytes);

    SocketFd socket_;
    std::chrono::milliseconds write_timeout_{2000};
    bool broken_ = false;
    Bytes out_;
};

}  // namespace kestrum
