// Peers whose machine vanishes (its link goes down) and peers that are only quiet, over a veth
// pair to a network namespace of the test's own: the Open Connect server lets a vanished client
// go so that the program coming back is answered, the GSPro link gives up on a vanished GSPro
// and redials, and neither drops a peer that is alive but says nothing.

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/actors/gspro/actor.hpp"
#include "app/src/actors/openconnect/actor.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/net_namespace.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "model/src/api.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
using log::Level;

const std::string kHeartbeat =
    R"({"DeviceID":"LM","ShotNumber":0,"ShotDataOptions":{"LaunchMonitorIsReady":true,)"
    R"("LaunchMonitorBallDetected":false,"IsHeartBeat":true}})";
const std::string kHeartbeatReply = R"({"Code":200,"Message":"Heartbeat received"})";

// What the system says of a peer that vanished: nothing came back in time, or, once this host
// has given up finding the machine on the link as well, there is no way to it.
const std::vector<std::string> kVanished = {"Connection timed out (os error 110)", "No route to host (os error 113)"};

// Whether one of the lines `prefix` + an error of `errors` was logged.
bool logged_one_of(const std::function<bool(std::string_view)>& logged, const std::string& prefix,
                   const std::vector<std::string>& errors) {
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return logged(prefix + e); });
}

// Short enough that a test outlasts them many times over.
net::KeepAlive short_keepalive() { return {1s, 1s, 2, 2000ms}; }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The connection's own end, as the server names its peer.
std::string local_address(Peer& peer) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ::getsockname(peer.stream().native_handle(), reinterpret_cast<sockaddr*>(&storage), &length);
    return net::SocketAddr::from_native(reinterpret_cast<const sockaddr*>(&storage), length).to_string();
}

// The machine's program dies with it: its connection ends without a word reaching the server.
void vanish(Peer& peer) {
    const linger abort{1, 0};
    ::setsockopt(peer.stream().native_handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    peer.close();
}

// A test with a machine of its own behind a link, or skipped with the reason it has none.
class MachineBehindALink : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        auto made = NetNamespace::make();
        if (!made) GTEST_SKIP() << "needs a network namespace of its own: " << made.error();
        ns_ = std::move(*made);
    }

    // A connection from inside the namespace.
    std::optional<Peer> connect_inside(const net::SocketAddr& to) {
        std::optional<Peer> peer;
        ns_->inside([&] {
            auto stream = net::TcpStream::connect(to, 5s);
            if (!stream) {
                ADD_FAILURE() << "connect to " << to.to_string() << ": " << stream.error().text();
                return;
            }
            peer.emplace(std::move(*stream));
        });
        return peer;
    }

    // A port free on the host's end of the link a moment ago.
    std::uint16_t free_host_port() const { return FakeSimulator(ns_->host()).address().port(); }

    void link(bool up) {
        auto r = ns_->set_link(up);
        ASSERT_TRUE(r) << r.error();
    }

    std::unique_ptr<NetNamespace> ns_;
};

class VanishedPeer : public MachineBehindALink {};

// The program's Open Connect server, bound on the host's end; the launch-monitor program on the
// machine behind the link. Serving one client at a time, the server must let a vanished one go
// for the same program's next connection to be answered.
TEST_F(VanishedPeer, OpenConnectClientBackFromAVanishedMachineIsAnsweredWithinAMinute) {
    const auto bind = ns_->host(free_host_port());
    config::WrenfoldConfig config;
    config.openconnect_server["0"] = config::OpenConnectServerSection{"OC", bind.to_string()};
    ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config));
    Program program(dir_, Program::headless(dir_ / "config.toml"), {"WRENFOLD_LOG=wrenfold=info"});
    ASSERT_TRUE(eventually([&] { return program.logged("openconnect server: listening on " + bind.to_string()); }))
        << program.all();

    auto client = connect_inside(bind);
    ASSERT_TRUE(client);
    client->send(kHeartbeat);
    auto reply = client->next(10s);
    ASSERT_TRUE(reply) << program.all();
    EXPECT_EQ(reply->text, kHeartbeatReply);

    // Back soon, its old connection gone: the server's first probe meets a reset. Away long
    // enough, the probes go unanswered and the server lets it go while it is away.
    struct Absence {
        const char* what;
        std::optional<std::chrono::seconds> away;  // none: until the server has let it go
        std::vector<std::string> errors;           // what the server may say of that connection
    };
    const Absence absences[] = {
        {"back after 3 s", 3s, {"Connection reset by peer (os error 104)"}},
        {"away until let go", std::nullopt, kVanished},
    };
    const auto logged = [&](std::string_view line) { return program.logged(line); };
    for (const auto& absence : absences) {
        SCOPED_TRACE(absence.what);
        const auto prefix = "openconnect server: " + local_address(*client) + " read error: ";
        const auto let_go = [&] { return logged_one_of(logged, prefix, absence.errors); };
        const auto gone = Clock::now();
        link(false);
        vanish(*client);
        if (absence.away) {
            std::this_thread::sleep_for(*absence.away);
        } else {
            EXPECT_TRUE(eventually(let_go, 60s)) << program.all();
        }
        link(true);
        const auto back = Clock::now();
        client = connect_inside(bind);
        ASSERT_TRUE(client);
        client->send(kHeartbeat);
        reply = client->next(60s);
        ASSERT_TRUE(reply) << "no answer within 60 s of coming back\n" << program.all();
        EXPECT_EQ(reply->text, kHeartbeatReply);
        EXPECT_TRUE(let_go()) << program.all();
        std::cout << absence.what << ": answered " << seconds_since(back) << " s after coming back, "
                  << seconds_since(gone) << " s after vanishing\n";
    }
    EXPECT_EQ(program.interrupt(), 0);
}

// The program's GSPro link, dialling a GSPro on the machine behind the link: the link shows the
// connection lost while TCP would still be retrying its heartbeats, and redials.
TEST_F(VanishedPeer, GsProMachineThatVanishesShowsTheConnectionLostAndIsRedialled) {
    std::optional<FakeSimulator> gspro;
    ns_->inside([&] { gspro.emplace(ns_->address()); });
    const auto web_port = free_port();
    config::WrenfoldConfig config;
    config.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(web_port)};
    auto section = config::GsProSection::defaults();
    section.address = gspro->address().to_string();
    config.gspro["0"] = section;
    ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config));
    Program program(dir_, Program::headless(dir_ / "config.toml"), {"WRENFOLD_LOG=wrenfold=info"});
    const auto status = [&]() -> std::optional<event::ActorStatus> {
        auto all = wrenfold::api::read_status(get(web_port, "/api/status").body);
        if (!all || !all->actors.contains("gspro.0")) return std::nullopt;
        return all->actors.at("gspro.0").status;
    };

    auto connection = gspro->accept(30s);
    ASSERT_TRUE(connection) << "the link never dialled\n" << program.all();
    ASSERT_TRUE(connection->next(15s)) << "no heartbeat";
    ASSERT_TRUE(eventually([&] { return status() == event::ActorStatus::Connected; })) << program.all();

    const auto gone = Clock::now();
    link(false);
    // A heartbeat goes out within its period and stays unacknowledged: the link lets go within
    // that period and the unacknowledged bound.
    EXPECT_TRUE(eventually([&] { return status() == event::ActorStatus::Reconnecting; }, 40s, 100ms))
        << program.all();
    std::cout << "the link showed the connection lost " << seconds_since(gone) << " s after GSPro vanished\n";
    EXPECT_TRUE(logged_one_of([&](std::string_view line) { return program.logged(line); }, "gspro bridge: I/O error: ",
                              kVanished))
        << program.all();

    link(true);
    const auto back = Clock::now();
    auto again = gspro->accept(30s);
    ASSERT_TRUE(again) << "the link never redialled\n" << program.all();
    EXPECT_TRUE(again->next(15s)) << "no heartbeat on the new connection";
    EXPECT_TRUE(eventually([&] { return status() == event::ActorStatus::Connected; })) << program.all();
    std::cout << "redialled " << seconds_since(back) << " s after GSPro came back\n";
    EXPECT_EQ(program.interrupt(), 0);
}

// Peers that say nothing for several times the keepalive times (made short here) stay, and the
// same times let them go as soon as their machine vanishes.
class QuietPeer : public MachineBehindALink {
protected:
    void TearDown() override {
        if (bus_) bus_->flag->set();
        if (server_) {
            EXPECT_TRUE(server_->join_until(Clock::now() + 20s));
        }
        if (link_) {
            EXPECT_TRUE(logs_.wait_for(Level::Info, actors::gspro::kTarget, "gspro bridge: shutting down", 20s));
        }
        MachineBehindALink::TearDown();
    }

    // The first status `actor` publishes within `timeout` that is `status`.
    bool status_within(const std::string& actor, event::ActorStatus status, std::chrono::nanoseconds timeout) {
        return bus_->probe->next([&](const message::WrenfoldMessage& m) { return status_is(m, actor, status); },
                                 timeout)
            .has_value();
    }

    LogCapture logs_;
    std::optional<BusHarness> bus_;
    std::optional<actors::openconnect::OpenConnectServerActor> server_;
    std::optional<actors::gspro::GsProActor> link_;
};

TEST_F(QuietPeer, OpenConnectClientThatSaysNothingIsKept) {
    const std::string id = "openconnect_server.0";
    bus_.emplace(id);
    actors::openconnect::OpenConnectTimings timings;
    timings.keepalive = short_keepalive();
    const auto bind = ns_->host(free_host_port());
    server_.emplace(bind, timings);
    server_->start(nullptr, *bus_->actor_sender, std::move(*bus_->actor_receiver));

    std::optional<Peer> client;
    ASSERT_TRUE(eventually([&] {
        ns_->inside([&] {
            if (auto s = net::TcpStream::connect(bind, 1s)) client.emplace(std::move(*s));
        });
        return client.has_value();
    }));
    client->send(kHeartbeat);
    ASSERT_TRUE(client->next(10s));
    ASSERT_TRUE(status_within(id, event::ActorStatus::Connected, kPatience));

    EXPECT_TRUE(client->quiet_for(6s)) << "the server closed a quiet client";
    EXPECT_FALSE(status_within(id, event::ActorStatus::Disconnected, 0s));
    client->send(kHeartbeat);
    auto reply = client->next(10s);
    ASSERT_TRUE(reply) << "a quiet client was dropped";
    EXPECT_EQ(reply->text, kHeartbeatReply);

    link(false);
    EXPECT_TRUE(status_within(id, event::ActorStatus::Disconnected, 10s)) << "the short times were not in force";
    EXPECT_TRUE(logged_one_of(
        [&](std::string_view line) { return logs_.has(Level::Warn, actors::openconnect::kTarget, line); },
        "openconnect server: " + local_address(*client) + " read error: ", kVanished));
}

TEST_F(QuietPeer, GsProThatSaysNothingIsKept) {
    const std::string id = "gspro.0";
    bus_.emplace(id);
    std::optional<FakeSimulator> gspro;
    ns_->inside([&] { gspro.emplace(ns_->address()); });
    // No heartbeats: nothing but the probes crosses the link.
    actors::gspro::GsProTimings timings;
    timings.first_heartbeat = 60s;
    timings.heartbeat_period = 60s;
    timings.keepalive = short_keepalive();
    link_.emplace(actors::gspro::GsProRouting{}, gspro->address(), timings);
    link_->start(nullptr, *bus_->actor_sender, std::move(*bus_->actor_receiver));

    auto connection = gspro->accept(10s);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(status_within(id, event::ActorStatus::Connected, kPatience));

    EXPECT_TRUE(connection->quiet_for(6s)) << "the link closed a quiet GSPro";
    EXPECT_FALSE(status_within(id, event::ActorStatus::Reconnecting, 0s));

    link(false);
    EXPECT_TRUE(status_within(id, event::ActorStatus::Reconnecting, 10s)) << "the short times were not in force";
    EXPECT_TRUE(logged_one_of(
        [&](std::string_view line) { return logs_.has(Level::Warn, actors::gspro::kTarget, line); },
        "gspro <- read error: ", kVanished));
}

}  // namespace
