// The Open Connect server with real clients on 127.0.0.1 and the real bus.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "app/src/actors/openconnect/mapper.hpp"
#include "app/src/actors/openconnect/actor.hpp"
#include "app/src/resolution.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/pattern.hpp"
#include "testing/ports.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;
using actors::openconnect::OpenConnectServerActor;
using actors::openconnect::OpenConnectTimings;
using log::Level;
using message::WrenfoldMessage;
using orvane::message::Severity;

constexpr std::string_view kServerTarget = "wrenfold::actors::openconnect";
const std::string kServerId = "openconnect_server.0";
// Replies are compared as exact text, so the order of the fields and the absence of spaces are
// part of what the tests fix.
const std::string kShotReply = R"({"Code":200,"Message":"Shot received"})";
const std::string kHeartbeatReply = R"({"Code":200,"Message":"Heartbeat received"})";

// Several tests edit this text by searching for literal pieces of it, such as "LM Pro", "231.5" or
// the Units field. If a piece is no longer found, std::string::replace throws, so a change here
// must be carried into those searches.
constexpr const char* kShot =
    R"({"DeviceID":"LM Pro","Units":"Yards","ShotNumber":3,"APIversion":"1",)"
    R"("BallData":{"Speed":150.25,"SpinAxis":0,"TotalSpin":3000,"BackSpin":2950,"SideSpin":-300.4,"HLA":-1.25,"VLA":12.5,"CarryDistance":231.5},)"
    R"("ClubData":{"Speed":101,"AngleOfAttack":-2.5,"FaceToTarget":1,"Lie":3,"Loft":14.5,"Path":2,"SpeedAtImpact":99,)"
    R"("VerticalFaceImpact":-3,"HorizontalFaceImpact":4.5,"ClosureRate":7},)"
    R"("ShotDataOptions":{"ContainsBallData":true,"ContainsClubData":true,"LaunchMonitorIsReady":true,)"
    R"("LaunchMonitorBallDetected":true,"IsHeartBeat":false}})";

// The device name is pasted in without escaping, so it must hold nothing that JSON would need
// escaped.
std::string client_heartbeat(bool ready, bool ball = false, const char* device = "LM Pro") {
    return std::string(R"({"DeviceID":")") + device + R"(","ShotNumber":0,"ShotDataOptions":{"LaunchMonitorIsReady":)" +
           (ready ? "true" : "false") + R"(,"LaunchMonitorBallDetected":)" + (ball ? "true" : "false") +
           R"(,"IsHeartBeat":true}})";
}

// Shortens the bind back-off and the time-out of a reply's write, so that tests which run into
// them end soon. The other timings and limits keep their defaults.
OpenConnectTimings fast() {
    OpenConnectTimings t;
    t.bind_backoff_step = 100ms;
    t.bind_backoff_max = 300ms;
    t.write_timeout = 500ms;
    return t;
}

// Holds one server, its bus and its captured log for one test. The test calls start(), connects
// with client(), then compares the replies on the socket with the messages on the bus and the
// lines in the log.
class ServerTest : public ::testing::Test {
protected:
    // Moves the receiver out of the bus harness, so a test can call this once at most. The actor
    // is built here and not with the fixture, which lets a test choose the timings or occupy the
    // port first.
    void start(OpenConnectTimings timings = fast()) {
        actor.emplace(bind, timings);
        actor->start(nullptr, *bus.actor_sender, std::move(*bus.actor_receiver));
        started = true;
    }

    // A client, once the server listens.
    Peer client() {
        // The server binds on its own thread, so early attempts may be refused and are repeated. A
        // connection succeeds as soon as the kernel queues it: the peer returned here may not have
        // been accepted by the server yet.
        std::optional<net::TcpStream> stream;
        eventually([&] {
            auto s = net::TcpStream::connect(bind, 1s);
            if (s) stream.emplace(std::move(*s));
            return stream.has_value();
        });
        EXPECT_TRUE(stream);
        return Peer(std::move(*stream));
    }

    // Takes the server's next message of whatever kind, so a test that uses it must first have
    // taken the status messages that come before.
    std::optional<WrenfoldMessage> next_message(std::chrono::nanoseconds timeout = kPatience) {
        return bus.probe->next_from(kServerId, timeout);
    }

    // Passes over the server's messages of other kinds: a test can ask for an alert without taking
    // the status messages sent ahead of it.
    template <class E>
    std::optional<E> next(std::chrono::nanoseconds timeout = kPatience) {
        return bus.probe->next_event<E>(kServerId, timeout);
    }

    std::optional<message::Alert> next_alert(std::chrono::nanoseconds timeout = kPatience) {
        return next<message::Alert>(timeout);
    }

    // Waits until the server's thread has ended.
    bool thread_ended() { return !actor || actor->join_until(Clock::now() + 20s); }

    // Tests that stop the server themselves come through here as well, so setting the flag and
    // joining the thread must both work a second time. A test that never called start() has no
    // thread to wait for.
    void TearDown() override {
        if (!started) return;
        bus.flag->set();
        EXPECT_TRUE(thread_ended());
    }

    // Members are destroyed in reverse order: the actor, declared last, goes first, while the bus
    // and the log capture it works with still exist.
    LogCapture logs;
    BusHarness bus{kServerId};
    // The address is known before the server starts, so a test can bind it first and make the
    // server's own bind fail.
    net::SocketAddr bind = loopback(free_port());
    bool started = false;
    std::optional<OpenConnectServerActor> actor;
};

TEST_F(ServerTest, ShotIsAnsweredAndPublishedInOrder) {
    start();
    const auto bind_text = bind.to_string();
    auto status = next<message::ActorStatus>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, event::ActorStatus::Starting);
    EXPECT_EQ(status->telemetry, (message::Telemetry{{"bind", bind_text}}));
    status = next<message::ActorStatus>();
    ASSERT_TRUE(status);
    // Disconnected is also the state of a server that listens and has no client yet; it follows
    // Starting without any connection having been made.
    EXPECT_EQ(status->status, event::ActorStatus::Disconnected);
    EXPECT_EQ(status->telemetry, (message::Telemetry{{"bind", bind_text}}));
    EXPECT_TRUE(logs.wait_for(Level::Info, kServerTarget, "openconnect server: listening on " + bind_text));

    auto peer = client();
    status = next<message::ActorStatus>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, event::ActorStatus::Connected);
    ASSERT_EQ(status->telemetry.count("peer"), 1u);
    // The client's address as the server sees it, needed to build the exact log line.
    const auto peer_text = status->telemetry.at("peer");
    EXPECT_TRUE(logs.wait_for(Level::Info, kServerTarget, "openconnect server: " + peer_text + " connected"));

    peer.send(kShot);
    auto reply = peer.next(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, kShotReply);

    // Parsed from the same text the client sent, to compare the mapped ball and the audit lines
    // with what the server must have read.
    const auto expected_message = *json::from_text<api::GsProMessage>(kShot);
    // Announcement, readiness, then the shot's events.
    auto m = next_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->device, "LM Pro");
    // The announcement and the readiness message carry no raw payload, unlike the shot's own
    // events further down.
    EXPECT_FALSE(m->raw_payload);
    message::DeviceTelemetry announce;
    announce.model = "LM Pro";
    EXPECT_EQ(std::get<message::DeviceTelemetry>(m->event), announce);
    m = next_message();
    ASSERT_TRUE(m);
    message::DeviceTelemetry readiness;
    readiness.telemetry = message::Telemetry{{"ready", "true"}, {"ball_detected", "true"}};
    EXPECT_EQ(std::get<message::DeviceTelemetry>(m->event), readiness);

    std::vector<std::string_view> kinds;
    std::optional<message::ShotKey> key;
    // Runs until shot_finished. A missing event cannot hang it: next_message() then times out and
    // the assertion ends the test.
    for (;;) {
        m = next_message();
        ASSERT_TRUE(m);
        kinds.push_back(kind_of(m->event));
        EXPECT_EQ(m->device, "LM Pro");
        ASSERT_TRUE(m->raw_payload);
        EXPECT_EQ(message::to_string(*m->raw_payload), kShot);
        std::visit(
            [&](const auto& e) {
                // Checked at compile time for each kind of event, so kinds without a key are
                // simply passed by. The first key found becomes the reference, which ties the
                // events to one shot.
                if constexpr (requires { e.key; }) {
                    if (!key) key = e.key;
                    EXPECT_EQ(e.key, *key);
                }
            },
            m->event);
        if (const auto* ball = std::get_if<message::BallFlight>(&m->event)) {
            EXPECT_EQ(*ball->ball, actors::openconnect::mapper::map_ball(expected_message));
        }
        if (const auto* club = std::get_if<message::ClubPath>(&m->event)) {
            EXPECT_EQ(club->club->club_speed, orvane::units::Velocity::Mph(101));
            EXPECT_EQ(club->club->club_speed_post, orvane::units::Velocity::Mph(99));
            EXPECT_EQ(club->club->attack_angle, -2.5);
            EXPECT_EQ(club->club->face_angle, 1.0);
            EXPECT_EQ(club->club->dynamic_loft, 14.5);
            EXPECT_EQ(club->club->path, 2.0);
            // Ball and club speed are both known here, yet no smash factor is worked out from
            // them: the message has no field for it.
            EXPECT_FALSE(club->club->smash_factor);
        }
        if (const auto* impact = std::get_if<message::FaceImpact>(&m->event)) {
            // The horizontal impact becomes the lateral offset, and both values are taken as
            // millimetres with their signs kept.
            EXPECT_EQ(impact->impact->lateral, orvane::units::Distance::Millimeters(4.5));
            EXPECT_EQ(impact->impact->vertical, orvane::units::Distance::Millimeters(-3));
        }
        if (std::holds_alternative<message::ShotFinished>(m->event)) break;
    }
    // Consumers see the trigger first and the finish last; the measurements between them have a
    // fixed order too.
    EXPECT_EQ(kinds, (std::vector<std::string_view>{"shot_trigger", "ball_flight", "club_path", "face_impact",
                                                    "shot_finished"}));
    ASSERT_TRUE(key);
    // The shot number is the client's own, while the id beside it is checked by its form alone.
    EXPECT_EQ(key->shot_number, 3u);
    EXPECT_TRUE(wrenfold::testing::Pattern(wrenfold::testing::kShotId).match(key->shot_id))
        << key->shot_id;

    // The line rounds for reading: 150.25 and -1.25 are exact ties in binary and go to the even
    // digit, 150.2 and -1.2, and a side spin of -300.4 loses its fraction.
    EXPECT_TRUE(logs.wait_for(Level::Info, kServerTarget, "openconnect <- shot #3: 150.2mph VLA=12.5 HLA=-1.2 spin=2950/-300"));
    // An audit line holds the text as it went over the wire, then the parsed form after the bar.
    EXPECT_TRUE(logs.wait_for(Level::Info, "audit",
                         kServerId + " received " + kShot + " | " + api::debug(expected_message)));
    EXPECT_TRUE(logs.wait_for(Level::Info, "audit",
                         kServerId + " sent " + kShotReply + " | " + api::debug(api::GsProResponse::ok("Shot received"))));
}

TEST_F(ServerTest, CutsTheStreamIntoObjects) {
    start();
    auto peer = client();
    // Two objects in one write: two replies.
    peer.send(client_heartbeat(false) + kShot);
    EXPECT_EQ(peer.next(5s)->text, kHeartbeatReply);
    EXPECT_EQ(peer.next(5s)->text, kShotReply);

    // An object split over writes is answered once, after its last byte.
    const std::string shot = kShot;
    // The pieces are bytes 0 to 99, 100 to 299 and the rest. The quiet spells between them show
    // that nothing is answered early, and give the server time to read each piece by itself.
    peer.send(" \n" + shot.substr(0, 100));
    EXPECT_TRUE(peer.quiet_for(250ms));
    peer.send(shot.substr(100, 200));
    EXPECT_TRUE(peer.quiet_for(250ms));
    // The white space behind the object does not appear in the audited text, which ends with the
    // closing brace, while the space and newline sent ahead of it do.
    peer.send(shot.substr(300) + "\r\n\t ");
    auto reply = peer.next(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, kShotReply);
    // the line shows the leading white space escaped: the text stays on one line
    EXPECT_TRUE(logs.wait_for(Level::Info, "audit", kServerId + " received  \\n" + shot + " | " +
                                                        api::debug(*json::from_text<api::GsProMessage>(shot))));
    // White space alone is consumed, and what follows it parses.
    peer.send("   ");
    peer.send(client_heartbeat(false));
    EXPECT_EQ(peer.next(5s)->text, kHeartbeatReply);
    // An extra reply, for the blanks or for leftovers of the split shot, would show up here.
    EXPECT_TRUE(peer.quiet_for(200ms));
}

TEST_F(ServerTest, HeartbeatsAnswerWithoutShotsAndPublishReadinessChanges) {
    start();
    auto peer = client();
    // Starting, Disconnected and Connected are taken off the bus first, so that next_message()
    // below begins with the announcement.
    ASSERT_TRUE(next<message::ActorStatus>());
    ASSERT_TRUE(next<message::ActorStatus>());
    ASSERT_TRUE(next<message::ActorStatus>());  // connected

    // Null parts are what real clients put in heartbeats.
    peer.send(R"({"DeviceID":"LM Pro","ShotNumber":0,"BallData":null,"ClubData":null,"ShotDataOptions":null})");
    // The message has no heartbeat flag and no ball data, and is answered as a heartbeat all the
    // same. With null options, readiness counts as false for both values, and that first state is
    // published.
    EXPECT_EQ(peer.next(5s)->text, kHeartbeatReply);
    auto m = next_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<message::DeviceTelemetry>(m->event).model, "LM Pro");
    m = next_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<message::DeviceTelemetry>(m->event).telemetry,
              (message::Telemetry{{"ready", "false"}, {"ball_detected", "false"}}));

    // Heartbeat flag wins over ball data; ball detection alone publishes nothing.
    std::string both = kShot;
    // 19 is the length of the text being replaced. The result carries a full shot, but with the
    // flag set it must neither be answered as a shot nor publish one.
    both.replace(both.find(R"("IsHeartBeat":false)"), 19, R"("IsHeartBeat":true)");
    peer.send(both);
    EXPECT_EQ(peer.next(5s)->text, kHeartbeatReply);
    m = next_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<message::DeviceTelemetry>(m->event).telemetry,
              (message::Telemetry{{"ready", "true"}, {"ball_detected", "true"}}));
    // Ready stays true while ball detection goes from true to false, which is not enough for a new
    // readiness message.
    peer.send(client_heartbeat(true, false));
    EXPECT_EQ(peer.next(5s)->text, kHeartbeatReply);
    std::string neither = kShot;
    // Again the count, 23, is the length of the searched text. Without its ball data flag the
    // message is a heartbeat, although the BallData object itself is still there.
    neither.replace(neither.find(R"("ContainsBallData":true)"), 23, R"("ContainsBallData":false)");
    peer.send(neither);
    EXPECT_EQ(peer.next(5s)->text, kHeartbeatReply);
    // Covers the last two messages together: both were answered, and neither put anything on the
    // bus.
    EXPECT_FALSE(next_message(300ms));

    // A new connection announces itself and its readiness again.
    peer.close();
    EXPECT_EQ(next<message::ActorStatus>()->status, event::ActorStatus::Disconnected);
    auto again = client();
    // Readiness is the same true and true that was last published on the old connection. It must
    // still be sent, because what has been announced is remembered per connection.
    again.send(client_heartbeat(true, true, "Other"));
    EXPECT_EQ(again.next(5s)->text, kHeartbeatReply);
    ASSERT_EQ(next<message::ActorStatus>()->status, event::ActorStatus::Connected);
    m = next_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->device, "Other");
    EXPECT_EQ(std::get<message::DeviceTelemetry>(m->event).model, "Other");
    m = next_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<message::DeviceTelemetry>(m->event).telemetry,
              (message::Telemetry{{"ready", "true"}, {"ball_detected", "true"}}));
}

TEST_F(ServerTest, MalformedMessagesAreReportedAndTheConnectionStays) {
    start();
    auto peer = client();
    // The name lacks its quotes, so this is not JSON. The client gets no reply; the fault shows on
    // the bus and in the log.
    peer.send(R"({"DeviceID":Wrenfold})");
    auto alert = next_alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->severity, Severity::Warn);
    // rfind with position 0 tests whether the text starts with the prefix. What follows it is the
    // parser's message, which the log line must repeat word for word.
    EXPECT_EQ(alert->message.rfind("OpenConnect parse error: ", 0), 0u) << alert->message;
    const auto error = alert->message.substr(std::string_view("OpenConnect parse error: ").size());
    EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
    EXPECT_TRUE(logs.wait_for(Level::Warn, kServerTarget, "openconnect server: malformed message: " + error));

    // A valid object behind a broken one in the same buffer goes with it.
    peer.send(R"({"DeviceID":"x"})" + client_heartbeat(false));
    alert = next_alert();
    ASSERT_TRUE(alert);
    // The object is valid JSON but incomplete. Column 16 is its closing brace, where the missing
    // field becomes certain.
    EXPECT_EQ(alert->message, "OpenConnect parse error: missing field `ShotNumber` at line 1 column 16");
    // Silence shows that the heartbeat behind the broken object was thrown away and not kept for
    // the next read.
    EXPECT_TRUE(peer.quiet_for(250ms));

    // The same heartbeat, sent again by itself, is answered: the buffer was emptied and the
    // connection kept.
    peer.send(client_heartbeat(false));
    EXPECT_EQ(peer.next(5s)->text, kHeartbeatReply);
}

TEST_F(ServerTest, KeepsOneMebibyteOfUnfinishedInputAndDropsOneByteMore) {
    start();
    auto peer = client();
    ASSERT_TRUE(next<message::ActorStatus>());
    ASSERT_TRUE(next<message::ActorStatus>());
    const auto connected = next<message::ActorStatus>();
    ASSERT_TRUE(connected);
    const auto peer_text = connected->telemetry.at("peer");

    std::string unfinished = R"({"DeviceID":")";
    // Pads the open string to exactly 1048576 bytes. With no closing quote the object can never be
    // complete, so the server has to keep all of it.
    unfinished.resize(actors::openconnect::kMaxBuffered, 'a');
    peer.send(unfinished);
    // A buffer filled exactly to the limit is still allowed, so for this long neither a close nor
    // a warning may come.
    EXPECT_FALSE(peer.closed_within(1500ms));
    EXPECT_EQ(logs.count_starting("openconnect server: " + peer_text + " exceeded"), 0u);

    // Byte 1048577 is the first one over the limit. Unlike a malformed message, this ends the
    // connection.
    peer.send("a");
    EXPECT_TRUE(peer.closed_within(5s));
    EXPECT_TRUE(logs.wait_for(Level::Warn, kServerTarget,
                              "openconnect server: " + peer_text + " exceeded 1048576 buffered bytes, dropping"));
    const auto alert = next_alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "OpenConnect peer sent unparsable data, dropping connection");
    EXPECT_EQ(next<message::ActorStatus>()->status, event::ActorStatus::Disconnected);
}

TEST_F(ServerTest, ServesOneClientAtATime) {
    start();
    auto first = client();
    first.send(client_heartbeat(false));
    EXPECT_EQ(first.next(5s)->text, kHeartbeatReply);
    auto second = client();  // waits in the listen queue
    // The kernel takes these bytes although the server has not accepted the connection, so the
    // send succeeds and the reply has to wait.
    second.send(client_heartbeat(true));
    EXPECT_TRUE(second.quiet_for(400ms));
    first.close();
    // The second client sends nothing more: the heartbeat that was waiting is read once the first
    // connection has ended.
    auto reply = second.next(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, kHeartbeatReply);
}

TEST_F(ServerTest, BadInputNeverStopsTheServer) {
    // A client that never reads must fill the socket's buffers with replies: taken at their
    // usual pace, that would take minutes.
    auto timings = fast();
    timings.pace = {1'000'000, 1ms};
    start(timings);
    {
        auto garbage = client();
        using namespace std::string_literals;
        // Each bad input is a buffer of its own: a malformed one discards everything buffered.
        for (const std::string& bad : {"\xFF\xFE garbage \x00\x01 {{{"s, std::string(5000, '['), "\"\xC3\x28\""s,
                                      R"({"DeviceID":"bad )" "\xFF\xFE" R"(","ShotNumber":1})"s, "]}"s}) {
            // The s suffix on the literals matters: built from a plain char pointer, the first
            // text would end at its embedded zero byte.
            garbage.send(bad);
            ASSERT_TRUE(next_alert()) << bad.substr(0, 40);
            // One input may be read in several pieces and raise several alerts. They are drained
            // until a short silence, so that a late one is not taken for the answer to the next
            // input.
            while (next_alert(150ms)) {
            }
        }
        // Sent on the same connection that carried the bad inputs, so none of them may have ended
        // it.
        garbage.send(client_heartbeat(false));
        auto reply = garbage.next(5s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, kHeartbeatReply);
    }

    // A client that never reads: the reply write gives up and the connection ends. Over a
    // hundred thousand replies fill the buffers first, as fast as this machine answers them;
    // the server then stops reading, and from the last byte it took its write must give up
    // within its time-out.
    {
        // The replies run into the tens of thousands, and the part below looks for warnings only,
        // so the lines for single messages are turned off meanwhile.
        log::set_filter("wrenfold=warn");
        auto deaf = client();
        std::string burst;
        for (int i = 0; i < 2000; ++i) burst += client_heartbeat(false);
        const std::string write_failed = "openconnect server: write failed: ";
        constexpr std::size_t kMost = 256 * 1024 * 1024;  // a server that never stops reading
        std::size_t written = 0;
        auto last_taken = Clock::now();
        // Ends when the failure is logged. The byte limit is a way out for the case that the
        // server goes on reading for ever.
        while (logs.count_starting(write_failed) == 0 && written < kMost) {
            const auto at = written % burst.size();  // the heartbeats go on whole where a write stopped
            // MSG_DONTWAIT makes a full socket return at once, so the loop can keep watching the
            // log and the clock. MSG_NOSIGNAL turns a closed connection into an error instead of a
            // SIGPIPE, which would end the test program.
            const auto n = ::send(deaf.stream().native_handle(), burst.data() + at, burst.size() - at,
                                  MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                last_taken = Clock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // closed by the server
            // Measured from the last byte taken, not from the start, so slow filling of the
            // buffers does not count. The write's time-out is 500 ms here, which leaves ten times
            // that.
            ASSERT_LT(Clock::now() - last_taken, 5s) << "the server's write never gave up";
            std::this_thread::sleep_for(20ms);
        }
        std::cout << written << " bytes of heartbeats until the server's write gave up\n";
        // The write's own time-out; or, when a busy machine took longer than the connection's
        // unacknowledged bound (20 s) to fill the buffers behind the shut window, the kernel's.
        EXPECT_TRUE(eventually([&] {
            return logs.has(Level::Warn, kServerTarget, write_failed + "write timed out") ||
                   logs.has(Level::Warn, kServerTarget, write_failed + "Connection timed out (os error 110)");
        })) << logs.lines(Level::Warn, kServerTarget);
        // One failed write must end the connection; a server that tried again on the same socket
        // would log a second failure.
        EXPECT_EQ(logs.count_starting(write_failed), 1u);
        log::set_filter("wrenfold=debug,audit=info");
    }

    // A client that never read its replies must leave the server able to accept and answer the
    // next one.
    auto fine = client();
    fine.send(client_heartbeat(true));
    auto reply = fine.next(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, kHeartbeatReply);
}

TEST_F(ServerTest, TakenPortIsRetriedWithGrowingWaits) {
    std::optional<net::TcpListener> taken;
    {
        auto listener = net::TcpListener::bind(bind);
        ASSERT_TRUE(listener);
        // Kept in an optional outside the block, so that the test can release the port later by
        // resetting it.
        taken.emplace(std::move(*listener));
    }
    const auto started_at = Clock::now();
    // Uses the default timings and not fast(), because the waits of 1, 2 and 3 seconds are
    // themselves what is checked.
    start(OpenConnectTimings{});
    const auto text = bind.to_string();
    std::vector<Clock::time_point> failures;
    // Each failed bind raises one alert, so the three come at about 0, 1 and 3 seconds after the
    // start.
    while (failures.size() < 3) {
        auto alert = next_alert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->severity, Severity::Error);
        EXPECT_EQ(alert->message.rfind("OpenConnect server could not bind " + text + ": ", 0), 0u) << alert->message;
        failures.push_back(Clock::now());
    }
    EXPECT_EQ(logs.count_starting("openconnect server: bind " + text + " failed: "), 3u);
    for (const char* wait : {"1s", "2s", "3s"}) {
        // The alert and the log line are separate outputs, and the line for the third wait may
        // come after its alert: hence the repeated look.
        EXPECT_TRUE(eventually([&] {
            for (const auto& r : logs.capture.records())
                if (r.level == Level::Warn && r.message.rfind("openconnect server: bind " + text + " failed: ", 0) == 0 &&
                    r.message.ends_with(std::string(", retrying in ") + wait))
                    return true;
            return false;
        })) << wait;
    }
    // An alert is seen when it is sent or later, so the lower bounds count from the start.
    EXPECT_GE(failures[1] - started_at, 950ms);
    // The first two waits add up to 1 s + 2 s = 3 s, less 50 ms of tolerance. The upper bound of 4
    // s would catch waits that grow faster.
    EXPECT_GE(failures[2] - started_at, 2950ms);
    EXPECT_LT(failures[2] - started_at, 4s);

    // Once free, the port is taken up after the current wait.
    taken.reset();
    // The server may be up to 3 seconds into its current wait when the port comes free, which the
    // 10 seconds cover.
    EXPECT_TRUE(logs.wait_for(Level::Info, kServerTarget, "openconnect server: listening on " + text, 10s));
}

TEST_F(ServerTest, StopWithoutClientIsLoggedWithinAPoll) {
    start();
    // Waits for the listening line, so that the stop meets a server waiting for clients and not
    // one still starting.
    ASSERT_TRUE(logs.wait_for(Level::Info, kServerTarget, "openconnect server: listening on " + bind.to_string()));
    const auto stopped = Clock::now();
    bus.flag->set();
    EXPECT_TRUE(logs.wait_for(Level::Info, kServerTarget, "openconnect server: shutting down", 2s));
    EXPECT_LT(Clock::now() - stopped, 400ms);
    EXPECT_TRUE(thread_ended());
}

TEST_F(ServerTest, StopWithClientEndsConnectionAndThreadQuietly) {
    start();
    auto peer = client();
    peer.send(client_heartbeat(false));
    // The reply proves that the server has accepted this client; without it the stop could come
    // while the connection was still queued.
    ASSERT_TRUE(peer.next(5s));
    ASSERT_TRUE(next<message::ActorStatus>());
    ASSERT_TRUE(next<message::ActorStatus>());
    ASSERT_TRUE(next<message::ActorStatus>());  // connected
    bus.flag->set();
    EXPECT_TRUE(peer.closed_within(2s));
    EXPECT_TRUE(thread_ended());
    // With a client connected the stop leaves no shutdown line, and the check below finds no final
    // Disconnected status either.
    EXPECT_EQ(logs.count("openconnect server: shutting down"), 0u);
    EXPECT_FALSE(next<message::ActorStatus>(100ms));
}

TEST_F(ServerTest, AShotThatOverflowsIsRefusedAsMalformed) {
    start();
    auto peer = client();
    // 1.7e308 metres is past a double in yards: it would reach GSPro and the history as null.
    std::string far = kShot;
    // The unit has to change as well: in yards 1.7e308 would need no conversion and would still
    // fit a double.
    far.replace(far.find(R"("Units":"Yards")"), 15, R"("Units":"Meters")");
    far.replace(far.find("231.5"), 5, "1.7e308");
    peer.send(far);
    const auto alert = next_alert();
    ASSERT_TRUE(alert);
    // The text parses as JSON, since the number itself is finite. The refusal comes after parsing,
    // so it names the shot instead of a line and column.
    EXPECT_EQ(alert->message, "OpenConnect parse error: shot #3: a value is out of range");
    EXPECT_TRUE(logs.wait_for(Level::Warn, kServerTarget, "openconnect server: malformed message: shot #3: a value is out of range"));
    EXPECT_TRUE(peer.quiet_for(200ms));
    // The shot is refused before anything of it is published: not even its trigger may appear.
    EXPECT_FALSE(next<message::ShotTrigger>(100ms));

    peer.send(kShot);
    EXPECT_EQ(peer.next(5s)->text, kShotReply);
    EXPECT_TRUE(next<message::ShotTrigger>());
}

// With the production limits: a second bad message right after the first is still reported;
// a flood is cut to a burst.
// A device id is a name: a longer one is cut where a character begins, every message carries
// the cut name, and the log says so once per connection. Each event's raw payload keeps the
// start of the message and its full length.
TEST_F(ServerTest, ALongDeviceIdIsCutToANameAndThePayloadToItsBound) {
    start();
    const std::size_t bound = OpenConnectTimings{}.device_id_bytes;
    const std::string name(bound - 1, 'n');
    // With a bound of 128, the 127 letters leave room for one byte, but é takes two. The cut must
    // fall back to 127 and not split it. The whole id has 127 + 2 + 5000 = 5129 bytes.
    const std::string long_id = name + "\xC3\xA9" + std::string(5000, 'x');  // é across the bound
    std::string shot = kShot;
    shot.replace(shot.find("LM Pro"), 6, long_id);
    auto peer = client();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(next<message::ActorStatus>());
    for (int i = 0; i < 2; ++i) {
        peer.send(shot);
        EXPECT_EQ(peer.next(5s)->text, kShotReply);
    }
    // Built from the text as sent, long id included: the name is cut in the device field, not
    // inside the payload.
    const auto payload = message::RawPayload::of_text(shot);
    EXPECT_EQ(payload.cut_from, shot.size());
    std::size_t announced = 0;
    // Counts finished shots, not messages, because announcement and readiness come in between.
    // Those carry no payload to compare, so they are skipped after the check of the device name.
    for (int finished = 0; finished < 2;) {
        auto m = next_message();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->device, name);
        if (const auto* telemetry = std::get_if<message::DeviceTelemetry>(&m->event)) {
            if (telemetry->model) {
                EXPECT_EQ(*telemetry->model, name);
                ++announced;
            }
            continue;
        }
        EXPECT_EQ(m->raw_payload, payload);
        finished += std::holds_alternative<message::ShotFinished>(m->event);
    }
    // Both shots carry the same long id, and the second must not be taken for a new device.
    EXPECT_EQ(announced, 1u);
    EXPECT_TRUE(logs.wait_for(Level::Warn, kServerTarget, "openconnect server: device id of 5129 bytes cut to 127"));
    EXPECT_EQ(logs.count_starting("openconnect server: device id of "), 1u);

    // A name of the bound's length is whole; the next connection's first cut is logged again.
    peer.close();
    EXPECT_EQ(next<message::ActorStatus>()->status, event::ActorStatus::Disconnected);
    // Exactly 128 bytes, the longest name that is kept whole.
    const std::string whole(bound, 'w');
    auto again = client();
    again.send(client_heartbeat(false, false, whole.c_str()));
    EXPECT_EQ(again.next(5s)->text, kHeartbeatReply);
    auto m = next_message();
    ASSERT_TRUE(m);
    // The status for the new connection comes ahead of the announcement and is stepped over.
    if (std::holds_alternative<message::ActorStatus>(m->event)) m = next_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->device, whole);
    EXPECT_EQ(std::get<message::DeviceTelemetry>(m->event).model, whole);
    // Still the one line from the first connection, as the whole name needed no cut.
    EXPECT_EQ(logs.count_starting("openconnect server: device id of "), 1u);
    // Now this connection sees an id that is too long for the first time, which brings the count
    // to two.
    again.send(shot);
    EXPECT_EQ(again.next(5s)->text, kShotReply);
    EXPECT_TRUE(eventually([&] { return logs.count_starting("openconnect server: device id of ") == 2; }));
}

TEST_F(ServerTest, ComplaintsAboutAClientAreLimitedPerText) {
    const auto timings = fast();
    start(timings);
    auto peer = client();
    // Each text gets the burst, then one more per refill for as long as the messages take to be
    // read: a slow or busy machine takes longer, and more of them pass.
    const auto since = Clock::now();
    // The ceiling is worked out anew at each call and grows with the time passed, so it has to be
    // read after the counts it is compared with are final or nearly so.
    const auto most_since = [&] {
        return timings.limits.burst + static_cast<std::size_t>((Clock::now() - since) / timings.limits.refill);
    };
    peer.send(R"({"DeviceID":Wrenfold})");
    ASSERT_TRUE(next_alert());
    // Valid JSON with a string where a number belongs: a different complaint from the first, so it
    // is reported although it follows at once.
    peer.send(R"({"DeviceID":"x","ShotNumber":"one"})");
    ASSERT_TRUE(next_alert());
    EXPECT_TRUE(eventually([&] { return logs.count_starting("openconnect server: malformed message: ") == 2; }));

    // The same fault 200 times over. If each were reported, the counts below would go far past the
    // ceiling.
    for (int i = 0; i < 200; ++i) peer.send(R"({"DeviceID":Wrenfold})");
    // A heartbeat read together with a bad message goes with it: send until one is answered.
    std::optional<Received> reply;
    // Each try waits 200 ms for its reply, so up to 50 of them give the server about ten seconds
    // to work through the flood.
    for (int i = 0; i < 50 && !reply; ++i) {
        peer.send(client_heartbeat(false));
        reply = peer.next(200ms);
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, kHeartbeatReply);
    EXPECT_LE(logs.count_starting("openconnect server: malformed message: "), most_since());
    std::size_t alerts = 2;  // the two taken above
    while (next_alert(200ms)) ++alerts;
    // Alerts on the bus are held to the same ceiling as the lines in the log.
    EXPECT_LE(alerts, most_since());
}

TEST_F(ServerTest, StopEndsTheBindBackOffAtOnce) {
    auto taken = net::TcpListener::bind(bind);
    ASSERT_TRUE(taken);
    auto t = fast();
    // A server that slept through its wait would need a minute to stop, far beyond the one second
    // allowed below.
    t.bind_backoff_step = 60s;
    t.bind_backoff_max = 60s;
    start(t);
    // The alert shows that the first bind has failed, so the stop falls into the back-off and not
    // before it.
    ASSERT_TRUE(next_alert());
    const auto stopped = Clock::now();
    bus.flag->set();
    EXPECT_TRUE(thread_ended());
    EXPECT_LT(Clock::now() - stopped, 1s);
    EXPECT_TRUE(logs.wait_for(Level::Info, kServerTarget, "openconnect server: shutting down"));
}

// The server is restarted when its resolved settings differ: only the bind address counts.
TEST(OpenConnectReconfigure, RestartsOnlyForTheBindAddress) {
    log::set_filter("wrenfold=off");
    // Resolves a configuration with a single server and returns its settings, or nothing when the
    // server could not be resolved. Comparing two results answers whether a running server would
    // have to restart.
    const auto settings = [](std::optional<std::string> bind, std::string name = "Server") {
        config::WrenfoldConfig c;
        c.openconnect_server.emplace("0", config::OpenConnectServerSection{std::move(name), std::move(bind)});
        const auto resolved = actors::resolve_actors(c, std::nullopt);
        return resolved.empty() ? std::nullopt : std::optional(resolved[0].settings);
    };
    const auto running = settings(std::string("0.0.0.0:921"));
    ASSERT_TRUE(running);
    EXPECT_EQ(settings(std::nullopt), running);
    EXPECT_EQ(settings(std::string("0.0.0.0:921"), "Renamed"), running);
    EXPECT_NE(settings(std::string("127.0.0.1:921")), running);
    EXPECT_EQ(settings(std::string("not an address")), std::nullopt);  // not resolved: stopped
    // The filter belongs to the whole process, so it is turned up again for whatever test runs
    // next.
    log::set_filter("wrenfold=info");
}

}  // namespace
