// The Mevo actor's TCP link under the kestrum connection: connect failures, and a peer that
// stops reading or closes while commands go out.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <csignal>
#include <iostream>
#include <thread>

#include "app/src/actors/mevo/link.hpp"
#include "kestrum/src/conn.hpp"
#include "kestrum/tests/support/simulator.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using kestrum::BusAddr;
using kestrum::ConnError;
using kestrum::protocol::Command;
using kestrum::test::MevoSimulator;
using kestrum::test::SimScript;
using Clock = std::chrono::steady_clock;

net::SocketAddr link_address(std::uint16_t port) { return *net::SocketAddr::parse("127.0.0.1:" + std::to_string(port)); }

class MevoLink : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kWriteBound{300};

    tl::expected<std::optional<std::unique_ptr<actors::mevo::TcpLink>>, ConnError> connect(
        std::uint16_t port, std::chrono::milliseconds timeout = 2s) {
        return actors::mevo::connect_link(link_address(port), timeout, kWriteBound, session_);
    }
    // A connection to a simulator whose frames are collected on a fresh connection.
    kestrum::BinaryConnection open(MevoSimulator& sim) {
        auto link = connect(sim.port());
        EXPECT_TRUE(link && *link);
        return kestrum::BinaryConnection(std::move(**link));
    }

    bus::BusSender sender_{"mevo.0", bus::make_channel().first, bus::make_shutdown_flag()};
    bus::BusReceiver receiver_ = sender_.subscribe();
    actors::DeviceSession session_{sender_, receiver_, actors::DeviceTexts{"wrenfold::actors::mevo"}, {}};
};

TEST_F(MevoLink, RefusedOrBlockedConnects) {
    const auto refused = connect(ntohs(kestrum::test::refused_address().sin_port));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "I/O error: Connection refused (os error 111)");

    kestrum::test::PortBlocker blocker;
    const auto start = Clock::now();
    const auto blocked = connect(ntohs(blocker.address().sin_port), 200ms);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), "I/O error: connection timed out");
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(MevoLink, APeerThatStopsReadingCannotHangASend) {
    std::signal(SIGPIPE, SIG_DFL);  // a write that raised SIGPIPE would end the test program
    SimScript script;
    script.stop_reading = true;
    script.receive_buffer = 4096;
    MevoSimulator sim(script);
    // Small buffers on both sides: a write blocks within a thousand commands, so what is timed
    // is the write that waits for room, not how fast this machine fills the buffers.
    auto link = connect(sim.port());
    ASSERT_TRUE(link && *link);
    const int send_buffer = 4096;
    ASSERT_EQ(::setsockopt((**link)->wake_fd(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer), 0);
    kestrum::BinaryConnection conn(std::move(**link));
    int taps = 0;
    conn.on_send = [&](const Command&, BusAddr) { ++taps; };
    tl::expected<void, ConnError> r;
    int sent = 0;
    Clock::duration last_send{};
    for (; sent < 10000 && r; ++sent) {
        const auto start = Clock::now();
        r = conn.send(Command(kestrum::protocol::CamConfig{}), BusAddr::Pi);
        last_send = Clock::now() - start;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "I/O error: write timed out");
    std::cout << "the write after " << sent - 1 << " commands timed out in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(last_send).count() << " ms\n";
    EXPECT_GE(last_send, kWriteBound);
    EXPECT_LT(last_send, 5s);
    EXPECT_EQ(taps, sent);  // the tap ran for the failed send too
    // The connection is not used after half a frame; a closed peer gives an error, not SIGPIPE.
    EXPECT_FALSE(conn.send(Command(kestrum::protocol::ShotDataAck{}), BusAddr::Avr));
    EXPECT_EQ(taps, sent + 1);

    MevoSimulator closing;
    auto closed = open(closing);
    closing.drop_connection();
    std::array<std::uint8_t, 64> buf{};
    tl::expected<std::optional<std::size_t>, ConnError> got;
    const auto end = Clock::now() + 5s;
    while (got && Clock::now() < end) {
        got = closed.read_some(buf);
        if (got && !*got) std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "connection closed by device");
    tl::expected<void, ConnError> w;
    for (int i = 0; i < 50 && w; ++i) w = closed.send(Command(kestrum::protocol::ShotDataAck{}), BusAddr::Avr);
    EXPECT_FALSE(w);
}

}  // namespace
