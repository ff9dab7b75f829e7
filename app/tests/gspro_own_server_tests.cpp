// The GSPro link aimed at this program's own Open Connect server: the real program on
// 127.0.0.1 with its production timings, and the address rule on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/src/actors/gspro/self_link.hpp"
#include "app/src/actors/openconnect/actor.hpp"
#include "app/src/app.hpp"
#include "app/src/resolution.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/running_app.hpp"
#include "model/src/message/config_action.hpp"
#include "testing/ports.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
using log::Level;
using message::WrenfoldMessage;

// Actor ids are the section type plus the key in the config map, so these two match the "0"
// entries used in the tests below. Changing a key there means changing the id here.
const std::string kLink = "gspro.0";
const std::string kServer = "openconnect_server.0";

// The text must be a valid numeric address, since the parse result is dereferenced without a
// check.
net::SocketAddr addr(const std::string& text) { return *net::SocketAddr::parse(text); }

std::string at(std::string_view host, std::uint16_t port) { return fmt::format("{}:{}", host, port); }

TEST(OwnServerAddress, TargetsThatLandOnAListener) {
    struct Case {
        const char* target;
        const char* listener;
        bool reaches;
    };
    const Case cases[] = {
        {"127.0.0.1:921", "0.0.0.0:921", true},
        {"127.0.0.1:921", "0.0.0.0:922", false},
        {"127.0.0.5:921", "0.0.0.0:921", true},     // all of 127/8 is this machine
        {"0.0.0.0:921", "0.0.0.0:921", true},       // dialling the wildcard reaches this machine
        {"0.0.0.0:921", "127.0.0.1:921", true},
        {"127.0.0.1:921", "127.0.0.1:921", true},
        {"127.0.0.1:921", "127.0.0.2:921", false},  // another listener's address
        {"192.168.1.5:921", "192.168.1.5:921", true},
        {"192.168.1.20:921", "0.0.0.0:921", false},  // GSPro on another machine
        {"192.168.1.20:921", "192.168.1.5:921", false},
        {"[::1]:921", "[::]:921", true},
        {"127.0.0.1:921", "[::]:921", true},  // a wildcard IPv6 listener takes IPv4 too
        {"[::1]:921", "0.0.0.0:921", false},  // an IPv4 listener does not take IPv6
        {"[::ffff:127.0.0.1]:921", "0.0.0.0:921", true},
        {"[::ffff:127.0.0.1]:921", "127.0.0.1:921", true},
        {"[::]:921", "[::1]:921", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(actors::gspro::reaches(addr(c.target), addr(c.listener)), c.reaches)
            << c.target << " -> " << c.listener;
}

// The link sees the same listeners as resolution builds servers for.
TEST(OwnServerAddress, ConfiguredListenersAreTheServersResolutionBuilds) {
    // The filter outlives this test, so it is set back at the end. The checks in between are
    // EXPECT, which carry on after a failure; an ASSERT would return early and leave logging off
    // for later tests.
    log::set_filter("wrenfold=off");
    config::WrenfoldConfig c;
    c.openconnect_server["default"] = {"OC", std::nullopt};
    c.openconnect_server["local"] = {"OC", "127.0.0.1:5000"};
    c.openconnect_server["v6"] = {"OC", "[::]:921"};
    c.openconnect_server["bad"] = {"OC", "localhost:921"};
    std::set<std::string> served;
    for (const auto& r : actors::resolve_actors(c, std::nullopt))
        if (const auto* s = dynamic_cast<const actors::openconnect::OpenConnectServerActor*>(r.actor.get()))
            served.insert(s->bind().to_string());
    std::set<std::string> listeners;
    for (const auto& l : actors::gspro::configured_listeners(c)) listeners.insert(l.to_string());
    EXPECT_EQ(listeners, served);
    // The comparison above would also hold if both sets were empty or wrong in the same way; the
    // literal set rules that out.
    EXPECT_EQ(listeners, (std::set<std::string>{"0.0.0.0:921", "127.0.0.1:5000", "[::]:921"}));
    log::set_filter("wrenfold=info");
}

// The whole program: resolution, the system actor and the real server and link actors.
class OwnServerTest : public wrenfold::testing::RunningAppTest {
protected:

    // What the probe reads on the way stays in `seen_`: an actor the command starts may
    // speak before the outcome.
    message::ConfigOutcome command(std::string request_id, message::ConfigAction action) {
        // The id is copied into the command, not moved, because the predicate below still compares
        // against it.
        tester_->send(WrenfoldMessage(message::ConfigCommand{request_id, std::move(action)}));
        auto outcome = probe_->next([&](const WrenfoldMessage& m) {
            // Stored before the match is tested, so the outcome itself also ends up in `seen_`,
            // along with whatever came before it.
            seen_.push_back(m);
            const auto* o = std::get_if<message::ConfigOutcome>(&m.event);
            return o && o->request_id == request_id;
        });
        EXPECT_TRUE(outcome) << "no config_outcome for " << request_id;
        // With no outcome the failure is already recorded, and an empty one is returned so that
        // the caller can go on without dereferencing nothing.
        return outcome ? std::get<message::ConfigOutcome>(outcome->event) : message::ConfigOutcome{};
    }

    std::optional<event::ActorStatus> status_of(const std::string& id) const {
        // The view is a variant that may hold something other than a report. That case gives
        // nullopt, as does a report without a status, so a poll comparing with a given status
        // simply keeps waiting.
        const auto view = running_->registry()->reports()->view(id);
        const auto* report = std::get_if<bus::ActorReport>(&view);
        return report ? report->status : std::nullopt;
    }

    // Reads everything on the bus for `span` into `seen_`.
    void collect(std::chrono::milliseconds span) {
        // The predicate never accepts a message, so the call runs until `span` is over.
        probe_->next(
            [&](const WrenfoldMessage& m) {
                seen_.push_back(m);
                return false;
            },
            span);
    }

    std::size_t lines(std::string_view message) const {
        const auto records = log_.records();
        // Matches the whole text at whatever level or target, so a repeat of the same warning
        // raises the count.
        return std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.message == message; });
    }
    bool server_saw_a_client() const {
        // The space before "connected" keeps a line ending in "disconnected" from matching. The
        // search covers the captured log from the beginning, so one accepted client makes this
        // true for the rest of the test.
        for (const auto& r : log_.records())
            if (r.target == actors::openconnect::kTarget && r.message.ends_with(" connected")) return true;
        return false;
    }

    // A fake GSPro on the link's target, once the target is free again; the link must dial it.
    void link_connects_to(const net::SocketAddr& target) {
        // Binds the target address itself, so the caller must first have had the server stopped or
        // moved off that port. The simulator lives until the end of this helper, which keeps the
        // connection open during the status and heartbeat checks.
        FakeSimulator gspro(target);
        auto link = gspro.accept();
        // Inside a helper, ASSERT leaves only the helper; the calling test goes on to its next
        // line.
        ASSERT_TRUE(link) << "the link never dialled " << target.to_string();
        EXPECT_TRUE(eventually([&] { return status_of(kLink) == event::ActorStatus::Connected; }));
        EXPECT_TRUE(link->next(5s)) << "no heartbeat";
    }

    // Built with the fixture, before a test body calls start(), so lines logged during start-up
    // are counted too.
    log::Capture log_;
    std::vector<WrenfoldMessage> seen_;
};

// The first-run wizard's pair: both sections at start-up, on one port.
TEST_F(OwnServerTest, LinkStartedBesideItsOwnServerNeverDialsItUntilTheServerIsRemoved) {
    const auto port = free_port();
    const auto target = addr(at("127.0.0.1", port));
    // The server listens on the wildcard and the link aims at loopback, so the two texts differ
    // though they meet on one port. Comparing the addresses as strings would miss this.
    config::WrenfoldConfig c;
    c.openconnect_server["0"] = {"Uneekor (OpenConnect)", at("0.0.0.0", port)};
    c.gspro["0"] = {.name = "GSPro", .address = target.to_string()};
    start(c);

    const auto warning = actors::gspro::own_server_text(target);
    // The other checks build their expected text with own_server_text as well, so the wording is
    // pinned once here as a literal.
    EXPECT_EQ(warning, "GSPro link target " + target.to_string() +
                           " is this program's own Open Connect server; move one of them to another port");
    ASSERT_TRUE(eventually([&] { return log_.contains(Level::Warn, "wrenfold::actors::gspro", warning); }));
    ASSERT_TRUE(eventually([&] { return status_of(kServer) == event::ActorStatus::Disconnected; }));  // listening
    // Through more than two checks at the production interval: still one warning, no dialling.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(lines(warning), 1u);
    EXPECT_EQ(status_of(kLink), event::ActorStatus::Disconnected);
    EXPECT_FALSE(server_saw_a_client());
    EXPECT_EQ(status_of(kServer), event::ActorStatus::Disconnected);

    // The command names only the server as stopped. The link keeps running and has to notice by
    // itself that the port no longer belongs to this program.
    EXPECT_EQ(command("remove", message::Remove{kServer}).stopped, std::vector<std::string>{kServer});
    link_connects_to(target);
    EXPECT_EQ(lines(warning), 1u);
}

// Added from the settings while the server runs, then the server moves to another port.
TEST_F(OwnServerTest, LinkAddedOnTheServersPortWaitsAndConnectsOnceTheServerMoves) {
    const auto port = free_port();
    const auto target = addr(at("127.0.0.1", port));
    config::WrenfoldConfig c;
    c.openconnect_server["0"] = {"Uneekor (OpenConnect)", at("0.0.0.0", port)};
    start(c);
    // The server must be listening before the link is added, so that the link meets a port that is
    // already taken.
    ASSERT_TRUE(eventually([&] { return status_of(kServer) == event::ActorStatus::Disconnected; }));

    config::GsProSection gspro;
    gspro.name = "GSPro";
    gspro.address = target.to_string();
    // Has to come before the command: the new link may report its status or alert before the
    // outcome arrives, and command() stores those messages too.
    seen_.clear();
    EXPECT_EQ(command("add", message::UpsertGsPro{"0", gspro}).started, std::vector<std::string>{kLink});

    collect(2500ms);
    std::vector<event::ActorStatus> statuses;
    std::vector<message::Alert> alerts;
    for (const auto& m : seen_) {
        if (status_is(m, kServer, event::ActorStatus::Connected)) ADD_FAILURE() << "the server took a client";
        if (m.actor != kLink) continue;
        if (const auto* s = std::get_if<message::ActorStatus>(&m.event)) statuses.push_back(s->status);
        if (const auto* a = std::get_if<message::Alert>(&m.event)) alerts.push_back(*a);
    }
    // Comparing the whole list means exactly one status was sent: no connecting attempt in between
    // and no repeated Disconnected on later checks.
    EXPECT_EQ(statuses, std::vector<event::ActorStatus>{event::ActorStatus::Disconnected});
    // ASSERT because the lines below index the first alert.
    ASSERT_EQ(alerts.size(), 1u);
    // The alert on the bus is an Error, while the first test finds the same text logged as a Warn.
    EXPECT_EQ(alerts[0].severity, orvane::message::Severity::Error);
    EXPECT_EQ(alerts[0].message, actors::gspro::own_server_text(target));
    EXPECT_EQ(lines(alerts[0].message), 1u);
    EXPECT_FALSE(server_saw_a_client());

    const auto moved = at("0.0.0.0", free_port());
    // Only the server appears as restarted. The link is left alone with its old target and must
    // dial it once the server has gone to the new port.
    EXPECT_EQ(command("move", message::UpsertOpenConnectServer{"0", {"Uneekor (OpenConnect)", moved}}).restarted,
              std::vector<std::string>{kServer});
    link_connects_to(target);
    // The log is searched from the start of the test, so this covers the server both before and
    // after the move.
    EXPECT_FALSE(server_saw_a_client());
}

TEST_F(OwnServerTest, LinkAimedAtAnotherPortConnectsBesideTheServer) {
    // Created before the config because its address goes into the link's section, and so that it
    // is already there when the program starts dialling.
    FakeSimulator gspro;
    config::WrenfoldConfig c;
    c.openconnect_server["0"] = {"Uneekor (OpenConnect)", at("0.0.0.0", free_port())};
    c.gspro["0"] = {.name = "GSPro", .address = gspro.address().to_string()};
    start(c);
    auto link = gspro.accept();
    ASSERT_TRUE(link);
    EXPECT_TRUE(eventually([&] { return status_of(kLink) == event::ActorStatus::Connected; }));
    // Looks for a fragment instead of the full warning, so a warning naming some other target
    // would be caught too. It runs after the link is connected, when its decision to dial has
    // already been made.
    for (const auto& r : log_.records()) EXPECT_EQ(r.message.find("own Open Connect server"), std::string::npos);
}

}  // namespace
