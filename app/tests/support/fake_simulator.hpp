#pragma once
// Real TCP peers on 127.0.0.1: a fake simulator (GSPro's Open Connect end) that records the
// objects it receives, and a plain client. The link tests and every device's end-to-end test
// use them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/net/tcp.hpp"
#include "testing/wait.hpp"

namespace wrenfold::testing {

using Clock = std::chrono::steady_clock;

inline net::SocketAddr loopback(std::uint16_t port = 0) {
    return *net::SocketAddr::parse("127.0.0.1:" + std::to_string(port));
}

// One JSON object as it arrived, with the moment its last byte was read.
struct Received {
    std::string text;
    Clock::time_point at;
};

// A connected peer's end: reads whole JSON objects written back to back.
class Peer {
public:
    explicit Peer(net::TcpStream stream) : stream_(std::move(stream)) {}

    // The next object, or none when nothing complete arrives in time or the peer closed.
    std::optional<Received> next(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            std::size_t end = 0;
            if (open_connect::api::first_value_extent(buffer_, end) == open_connect::api::ValueExtent::Complete) {
                Received r{buffer_.substr(0, end), last_read_};
                raw_ += r.text;
                buffer_.erase(0, end);
                return r;
            }
            const auto now = Clock::now();
            if (now >= deadline || closed_) return std::nullopt;
            if (!fill(std::chrono::ceil<std::chrono::milliseconds>(deadline - now))) return std::nullopt;
        }
    }

    // True when nothing arrives within `timeout` (and the peer did not close).
    bool quiet_for(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (!buffer_.empty() || closed_) return false;
            fill(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
        }
        return buffer_.empty() && !closed_;
    }

    // Waits until the other side closes; false if it is still open after `timeout`.
    bool closed_within(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!closed_ && Clock::now() < deadline)
            fill(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
        return closed_;
    }

    void send(std::string_view bytes) { ASSERT_TRUE(stream_.write_all(bytes, std::chrono::seconds(10))); }
    void close() { stream_.close(); }
    net::TcpStream& stream() { return stream_; }
    // Every complete object taken so far, back to back as they arrived.
    const std::string& raw() const { return raw_; }
    const std::string& pending() const { return buffer_; }

private:
    bool fill(std::chrono::milliseconds timeout) {
        std::array<net::ReadWait, 1> waits{net::ReadWait{stream_.native_handle()}};
        auto ready = net::wait_readable(waits, timeout);
        if (!ready || !*ready) return false;
        char chunk[65536];
        auto n = stream_.read_available(chunk);
        if (!n) {
            if (n.error().is_no_data()) return true;
            closed_ = true;
            return false;
        }
        if (*n == 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, *n);
        last_read_ = Clock::now();
        return true;
    }

    net::TcpStream stream_;
    std::string buffer_;
    std::string raw_;
    Clock::time_point last_read_{};
    bool closed_ = false;
};

// A fake GSPro: listens on an ephemeral port (or on `at`) and hands out the links that dial it.
class FakeSimulator {
public:
    explicit FakeSimulator(const net::SocketAddr& at = loopback()) : listener_(*net::TcpListener::bind(at)) {
        address_ = *listener_.local_addr();
    }

    const net::SocketAddr& address() const { return address_; }

    std::optional<Peer> accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::array<net::ReadWait, 1> waits{net::ReadWait{listener_.native_handle()}};
        auto ready = net::wait_readable(waits, timeout);
        if (!ready || !*ready) return std::nullopt;
        auto accepted = listener_.accept();
        if (!accepted) return std::nullopt;
        accepted_at_ = Clock::now();
        return Peer(std::move(accepted->first));
    }

    Clock::time_point accepted_at() const { return accepted_at_; }

private:
    net::TcpListener listener_;
    net::SocketAddr address_;
    Clock::time_point accepted_at_{};
};

inline Peer connect_to(const net::SocketAddr& address) {
    auto stream = net::TcpStream::connect(address, std::chrono::seconds(5));
    EXPECT_TRUE(stream) << (stream ? "" : stream.error().text());
    return Peer(std::move(*stream));
}

}  // namespace wrenfold::testing
