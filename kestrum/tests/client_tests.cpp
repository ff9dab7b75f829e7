#include <deque>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrum/src/client.hpp"
#include "kestrum/tests/support/simulator.hpp"
#include "kestrum/tests/support/tcp_link.hpp"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using protocol::Command;
using test::MevoSimulator;
using test::SimScript;
using Clock = std::chrono::steady_clock;

// A client on a simulator, and the events it reports.
struct Session {
    explicit Session(SimScript script = {}, Timers timers = fast()) : sim(std::move(script)) {
        auto link = test::connect_link(sim.address(), 2s, timers.write);
        EXPECT_TRUE(link) << link.error();
        client.emplace(std::move(*link), timers, Clock::now());
    }

    static Timers fast() {
        Timers t;
        t.calibration = 200ms;
        t.drain = 200ms;
        t.keepalive_interval = 100ms;
        t.keepalive_timeout = 300ms;
        t.operation = 5s;
        t.trigger = 5s;
        t.arrival = 200ms;
        t.write = 300ms;
        return t;
    }

    void start_up() {
        client->enqueue(QueuedOp::Handshake{});
        client->enqueue(QueuedOp::Reconfigure{SessionConfig{}.to_avr_settings(DetectionMode::Outdoor)});
        client->enqueue(QueuedOp::CameraConfig{protocol::CamConfig{}});
        client->enqueue(QueuedOp::Arm{});
    }

    // Polls, waiting on the socket and the client's deadline between polls, until `done`
    // holds for the latest event, an error comes, or the time is up.
    tl::expected<void, ConnError> until(const std::function<bool(const BinaryEvent&)>& done,
                                        std::chrono::milliseconds timeout = 10s) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            auto r = client->poll(Clock::now());
            if (!r) return tl::unexpected(r.error());
            if (*r) {
                kinds.emplace_back((*r)->kind_name());
                events.push_back(std::move(**r));
                if (done(events.back())) return {};
                continue;
            }
            wait(end);
        }
        ADD_FAILURE() << "timed out; events so far: " << joined();
        return {};
    }
    tl::expected<void, ConnError> until_kind(std::string_view kind, std::chrono::milliseconds timeout = 10s) {
        return until([&](const BinaryEvent& e) { return e.kind_name() == kind; }, timeout);
    }
    // Polls for a while, collecting events; the first error ends it.
    tl::expected<void, ConnError> for_a_while(std::chrono::milliseconds span) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            auto r = client->poll(Clock::now());
            if (!r) return tl::unexpected(r.error());
            if (*r) {
                kinds.emplace_back((*r)->kind_name());
                events.push_back(std::move(**r));
            } else {
                wait(end);
            }
        }
        return {};
    }

    void wait(Clock::time_point end) {
        if (client->has_buffered_frames()) return;
        auto until = std::min(end, Clock::now() + 50ms);
        if (const auto d = client->next_deadline(); d && *d < until) until = *d;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{client->wake_fd(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::max<long long>(ms, 0)));
    }

    std::string joined() const {
        std::string out;
        for (const auto& k : kinds) out += k + " ";
        return out;
    }
    std::size_t count(std::string_view kind) const { return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind)); }

    MevoSimulator sim;
    std::optional<BinaryClient> client;
    std::vector<BinaryEvent> events;
    std::vector<std::string> kinds;
};

std::vector<std::uint8_t> types_to(const std::vector<RawFrame>& frames, BusAddr dest, std::size_t from = 0) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = from; i < frames.size(); ++i) {
        if (frames[i].dest == dest) out.push_back(frames[i].type_id);
    }
    return out;
}

TEST(Client, StartUpReportsEventsInOrder) {
    Session s;
    s.start_up();
    ASSERT_TRUE(s.until_kind("Armed"));
    EXPECT_EQ(s.joined(), "Handshake Configured Configured Armed ");
    const auto* h = s.events[0].get_if<BinaryEvent::Handshake>();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->outcome.pi.ssid, "FS-Mevo-4711");
    EXPECT_EQ(h->outcome.pi.password, "fairway-secret");
    EXPECT_EQ(s.events[0].debug().find("fairway"), std::string::npos);
    EXPECT_TRUE(h->outcome.avr.factory_cal && h->outcome.avr.if_cal);
    EXPECT_TRUE(s.client->armed());

    // The AVR configuration with default settings, after the handshake's last frame to the AVR.
    const auto frames = s.sim.received();
    std::size_t after_sync = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].type_id == 0x9B) after_sync = i + 1;
    }
    const auto avr = types_to(frames, BusAddr::Avr, after_sync);
    const std::vector<std::uint8_t> expected = {0xB0, 0xBF, 0xB0, 0xBF, 0xB0, 0xBF, 0xB0, 0xA5, 0xB0, 0xA4, 0xB0,
                                                // then arming: the AVR's status, the arm command
                                                0xAA, 0xB0};
    EXPECT_EQ(avr, expected);
}

TEST(Client, DeviceLeftArmedIsDisarmedBeforeConfiguring) {
    SimScript script;
    script.dsp_state = 6;
    Session s(script);
    s.start_up();
    ASSERT_TRUE(s.until_kind("Armed"));
    EXPECT_EQ(s.joined(), "Handshake Disarmed Configured Configured Armed ");
}

TEST(Client, ArmingWorksWithTheArmedTextAfterThePiStatusAndAfterRefusals) {
    SimScript script;
    script.armed_text_before_pi = false;
    script.nack_arms = 2;
    Session s(script);
    s.client->enqueue(QueuedOp::Arm{});
    ASSERT_TRUE(s.until_kind("Armed"));
    EXPECT_EQ(s.sim.count(0xB0), 3u);  // two refused, one taken
}

TEST(Client, KeepalivesWhileArmedAndNoneWhileATriggerIsPending) {
    Session s;
    s.client->enqueue(QueuedOp::Arm{});
    ASSERT_TRUE(s.until_kind("Armed"));
    ASSERT_TRUE(s.until_kind("Keepalive"));
    ASSERT_TRUE(s.until_kind("Keepalive"));
    const auto* k = s.events.back().get_if<BinaryEvent::Keepalive>();
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->snapshot.dsp && k->snapshot.avr && k->snapshot.pi);

    s.sim.send(BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("BALL TRIGGER"));
    ASSERT_TRUE(s.until_kind("Trigger"));
    EXPECT_FALSE(s.client->armed());
    const std::size_t polls_before = s.sim.count(0xAA);
    ASSERT_TRUE(s.for_a_while(400ms));
    EXPECT_LE(s.sim.count(0xAA), polls_before + 3);  // at most the round already running
}

TEST(Client, ShotFlow) {
    Session s;
    s.client->enqueue(QueuedOp::Arm{});
    ASSERT_TRUE(s.until_kind("Armed"));
    s.sim.send_shot({.estimate = true});
    ASSERT_TRUE(s.until_kind("ShotComplete"));
    // Trigger, the estimate while the trigger is pending, then flight, club and spin as they come.
    std::vector<std::string> shot;
    for (const auto& k : s.kinds) {
        if (k != "Keepalive" && k != "Armed") shot.push_back(k);
    }
    EXPECT_EQ(shot, (std::vector<std::string>{"Trigger", "ShotDatum", "ShotDatum", "ShotDatum", "ShotDatum", "ShotComplete"}));
    const auto first_datum = std::find(s.kinds.begin(), s.kinds.end(), "ShotDatum") - s.kinds.begin();
    const auto* estimate = s.events[static_cast<std::size_t>(first_datum)].get_if<BinaryEvent::ShotDatum>();
    ASSERT_TRUE(estimate);
    EXPECT_TRUE(std::holds_alternative<protocol::FlightResultV1>(estimate->datum.value));
    const auto* done = s.events.back().get_if<BinaryEvent::ShotComplete>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data.flight->launch_speed, 67.2);
    EXPECT_EQ(done->data.flight->carry_distance, 180.5);
    EXPECT_EQ(done->data.prc.size(), 2u);
    EXPECT_EQ(s.sim.count(0x69), 2u);  // two ShotDataAck
    EXPECT_EQ(s.sim.count(0x6D), 1u);  // the result request after "IDLE"
    EXPECT_TRUE(s.client->armed());
    EXPECT_FALSE(s.client->trigger_pending());
}

TEST(Client, ShotWithoutIdleReArmsAfterTheDrain) {
    Session s;
    s.client->enqueue(QueuedOp::Arm{});
    ASSERT_TRUE(s.until_kind("Armed"));
    s.sim.send_shot({.idle = false});
    ASSERT_TRUE(s.until_kind("ShotComplete", 3s));
    EXPECT_EQ(s.sim.count(0x6D), 0u);
}

TEST(Client, ReconfigureWhileArmedDisarmsFirst) {
    Session s;
    s.client->enqueue(QueuedOp::Arm{});
    ASSERT_TRUE(s.until_kind("Armed"));
    s.client->enqueue(QueuedOp::Reconfigure{AvrSettings::mode_only(DetectionMode::Putting)});
    ASSERT_TRUE(s.until_kind("Configured"));
    std::vector<std::string> tail;
    for (const auto& k : s.kinds) {
        if (k == "Disarmed" || k == "Configured") tail.push_back(k);
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"Disarmed", "Configured"}));
    EXPECT_FALSE(s.client->armed());
}

TEST(Client, SplitWritesAndCoalescedFrames) {
    SimScript script;
    script.split_writes = true;
    Session s(script);
    s.start_up();
    ASSERT_TRUE(s.until_kind("Armed"));

    // Two frames in one write come out over two polls.
    Bytes both = RawFrame{{'o', 'n', 'e'}, BusAddr::App, BusAddr::Avr, 0xE3}.encode();
    const Bytes two = RawFrame{{'t', 'w', 'o'}, BusAddr::App, BusAddr::Avr, 0xE3}.encode();
    both.insert(both.end(), two.begin(), two.end());
    s.sim.update([](SimScript& sc) { sc.split_writes = false; });
    s.sim.send_raw(both);
    ASSERT_TRUE(s.until([](const BinaryEvent& e) {
        const auto* m = e.get_if<BinaryEvent::Message>();
        return m && m->envelope.message.debug() == "Text(Text { text: \"one\" })";
    }));
    EXPECT_TRUE(s.client->has_buffered_frames());
    auto next = s.client->poll(Clock::now());
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->debug(), "Message(Text(Text { text: \"two\" }) [AVR 0xE3 3B | 74776F])");
}

TEST(Client, CorruptFrameIsOneErrorAndTheSessionGoesOn) {
    Session s;
    s.sim.send_raw({0xF0, 0x10, 0x30, 0xE3, 0x41, 0x00, 0x00, 0xF1});  // bad checksum
    s.sim.send(BusAddr::Avr, 0xE3, {'o', 'k'});
    const auto r = s.until_kind("Message", 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Wire);
    EXPECT_EQ(r.error().text(), "wire error: checksum mismatch (expected 0x0000, computed 0x0164)");
    ASSERT_TRUE(s.until_kind("Message", 5s));
}

TEST(Client, PeerClose) {
    Session s;
    s.sim.drop_connection();
    const auto r = s.until_kind("never", 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "connection closed by device");
}

TEST(Client, TriggerAndOperationTimeOuts) {
    {
        Timers t = Session::fast();
        t.trigger = 200ms;
        Session s({}, t);
        s.sim.send(BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("BALL TRIGGER"));
        const auto r = s.until_kind("never", 5s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "recv timed out");
        EXPECT_EQ(s.joined(), "Trigger ");
    }
    {
        SimScript silent;
        silent.silent = true;
        Timers t = Session::fast();
        t.operation = 200ms;
        Session s(silent, t);
        s.client->enqueue(QueuedOp::Handshake{});
        const auto r = s.until_kind("never", 5s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, Code::Timeout);
    }
}

// Polls the client until `done` holds, within 10 s: the device's thread may be slow to send on a
// busy machine.
bool polled_until(Session& s, const std::function<bool()>& done) {
    const auto end = Clock::now() + 10s;
    while (!done()) {
        if (Clock::now() >= end || !s.for_a_while(10ms)) return false;
    }
    return true;
}

// The texts an operation has no use for are reported with the operation's name; other texts
// and texts while idle are not.
TEST(Client, ShotTextsSwallowedByAnOperationAreReported) {
    std::vector<std::string> seen;
    const auto tap = [&](std::string_view marker, std::string_view op) { seen.push_back(std::string(marker) + "/" + std::string(op)); };
    {
        SimScript silent;
        silent.silent = true;
        Session s(silent);
        s.client->on_swallowed_shot_text = tap;
        s.client->enqueue(QueuedOp::Handshake{});
        for (const char* text : {"BALL TRIGGER", "IDLE", "PROCESSED"}) s.sim.send(BusAddr::Dsp, 0xE5, MevoSimulator::shot_text(text));
        ASSERT_TRUE(polled_until(s, [&] { return seen.size() >= 2; }));
        ASSERT_TRUE(s.for_a_while(300ms));
        EXPECT_EQ(seen, (std::vector<std::string>{"BALL TRIGGER/handshake", "PROCESSED/handshake"}));
    }
    seen.clear();
    {
        SimScript no_camera;
        no_camera.ignore_types = {0x82};
        Session s(no_camera);
        s.client->on_swallowed_shot_text = tap;
        s.start_up();
        ASSERT_TRUE(s.until_kind("Configured"));
        ASSERT_TRUE(s.sim.wait_for([](const auto& frames) {
            return std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == 0x82; });
        }));
        s.sim.send(BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("BALL TRIGGER"));
        ASSERT_TRUE(polled_until(s, [&] { return !seen.empty(); }));
        ASSERT_TRUE(s.for_a_while(300ms));
        EXPECT_EQ(seen, (std::vector<std::string>{"BALL TRIGGER/camera configuration"}));
        EXPECT_EQ(s.count("Trigger"), 0u);
    }
}

TEST(Client, KeepaliveWithoutRepliesIsDroppedQuietly) {
    Session s;
    s.client->enqueue(QueuedOp::Arm{});
    ASSERT_TRUE(s.until_kind("Armed"));
    s.sim.update([](SimScript& sc) { sc.ignore_types = {0xAA}; });
    ASSERT_TRUE(s.for_a_while(900ms));  // three keepalive time-outs, no error
    EXPECT_EQ(s.count("Keepalive"), 0u);
    EXPECT_GE(s.sim.count(0xAA), 6u);
}

// A poll takes what has arrived and returns: it never sleeps on the device, not even while an
// operation waits for an answer that never comes. Counted as the thread's voluntary context
// switches, which a busy machine preempting it does not add to, rather than timed.
TEST(Client, PollNeverBlocks) {
    SimScript silent;
    silent.silent = true;
    Session s(silent, Timers{});
    s.client->enqueue(QueuedOp::Handshake{});
    const auto sleeps = [] {
        rusage usage{};
        EXPECT_EQ(::getrusage(RUSAGE_THREAD, &usage), 0);
        return usage.ru_nvcsw;
    };
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(s.client->poll(Clock::now()));  // the code paths run once
    const auto before = sleeps();
    constexpr int kPolls = 5000;
    for (int i = 0; i < kPolls; ++i) ASSERT_TRUE(s.client->poll(Clock::now()));
    // A poll that waits sleeps each time; a busy machine may make the thread sleep now and then
    // on a page fault or a lock it shares with other threads, far less often than that.
    EXPECT_LT(sleeps() - before, kPolls / 100);
}

TEST(Client, ReceiveTapSeesEachEnvelopeOnceAndMasksThePassword) {
    Session s;
    std::vector<std::string> seen;
    s.client->connection().on_recv = [&](const Envelope& e) { seen.push_back(e.debug()); };
    s.client->enqueue(QueuedOp::Handshake{});
    ASSERT_TRUE(s.until_kind("Handshake"));
    const auto frames_from_device = seen.size();
    EXPECT_EQ(frames_from_device, s.sim.received().size());  // one answer per request here
    for (const auto& line : seen) {
        EXPECT_EQ(line.find("fairway"), std::string::npos) << line;
        EXPECT_EQ(line.find("666169727761"), std::string::npos) << line;
    }
}

// A link fed by the test, for driving the client by the clock alone; the command types the
// client writes are kept in `sent` when given.
class ScriptedLink final : public orvane::io::Transport {
public:
    explicit ScriptedLink(std::deque<Bytes>& inbox, std::vector<std::uint8_t>* sent = nullptr)
        : inbox_(inbox), sent_(sent) {}
    tl::expected<std::size_t, orvane::io::IoError> read(std::span<std::uint8_t> buffer) override {
        if (inbox_.empty()) return tl::unexpected(orvane::io::IoError::would_block());
        const Bytes next = std::move(inbox_.front());
        inbox_.pop_front();
        std::copy(next.begin(), next.end(), buffer.begin());
        return next.size();
    }
    tl::expected<void, orvane::io::IoError> write(std::span<const std::uint8_t> bytes) override {
        if (!sent_) return {};
        for (const Bytes& raw : splitter_.feed(ByteView(bytes.data(), bytes.size())))
            if (auto f = RawFrame::parse(raw)) sent_->push_back(f->type_id);
        return {};
    }

private:
    std::deque<Bytes>& inbox_;
    std::vector<std::uint8_t>* sent_;
    FrameSplitter splitter_;
};

// With the time passed in, the production limits hold to the instant: a ball trigger without
// its shot fails the session 30 s later, and the client names that instant as its deadline.
TEST(Client, TriggerTimeOutAtTheProductionLimit) {
    std::deque<Bytes> inbox;
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    BinaryClient client(std::make_unique<ScriptedLink>(inbox), Timers{}, t0);
    EXPECT_FALSE(client.next_deadline());
    inbox.push_back(RawFrame{MevoSimulator::shot_text("BALL TRIGGER"), BusAddr::App, BusAddr::Dsp, 0xE5}.encode());
    const auto trigger = client.poll(t0);
    ASSERT_TRUE(trigger && *trigger);
    EXPECT_EQ((*trigger)->kind_name(), "Trigger");
    EXPECT_EQ(client.next_deadline(), t0 + 30s);
    const auto before = client.poll(t0 + 30s - 1ms);
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);
    const auto at = client.poll(t0 + 30s);
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().code, Code::Timeout);
}


// Each shot the device begins while an operation runs is counted once, with the operation that
// ran when it began, and only when the client cannot take it. Nothing answers, so the operation
// runs until the test ends. A "PROCESSED" during the handshake is a shot the client cannot take
// (after a trigger it is that trigger's shot); one during another operation is taken, the
// operation giving way. A trigger the handshake holds is counted once the client can no longer
// take it: its "PROCESSED" or another trigger came first, or the session ends. One during another
// operation is taken with its "PROCESSED", and counted once another trigger comes first, or the
// time a shot takes to begin (5 s) has passed without it, or the session ends.
TEST(Client, EachShotTheClientCannotTakeIsCountedOnceAndOnlyThen) {
    struct Case {
        const char* operation;
        std::vector<const char*> texts;
        std::size_t running;  // counted while the session runs, within the time a shot takes to begin
        std::size_t after;    // counted once that time has passed
        std::size_t at_end;   // counted once the session ends
        std::size_t taken;    // triggers reported
    };
    const Case cases[] = {
        {"handshake", {"BALL TRIGGER"}, 0, 0, 1, 0},
        {"handshake", {"BALL TRIGGER", "PROCESSED"}, 1, 1, 1, 0},
        {"handshake", {"PROCESSED"}, 1, 1, 1, 0},
        {"handshake", {"BALL TRIGGER", "BALL TRIGGER"}, 1, 1, 2, 0},
        {"handshake", {"BALL TRIGGER", "BALL TRIGGER", "IDLE", "PROCESSED"}, 2, 2, 2, 0},
        {"handshake", {"BALL TRIGGER", "PROCESSED", "PROCESSED", "BALL TRIGGER"}, 2, 2, 3, 0},
        {"camera configuration", {"BALL TRIGGER"}, 0, 1, 1, 0},
        {"camera configuration", {"BALL TRIGGER", "BALL TRIGGER"}, 1, 2, 2, 0},
        {"camera configuration", {"BALL TRIGGER", "PROCESSED"}, 0, 0, 0, 1},
        {"camera configuration", {"PROCESSED"}, 0, 0, 0, 0},
        {"camera configuration", {"BALL TRIGGER", "BALL TRIGGER", "PROCESSED", "PROCESSED"}, 1, 1, 1, 1},
        {"arm", {"BALL TRIGGER"}, 0, 1, 1, 0},  // before the device confirmed it is armed
        {"arm", {"BALL TRIGGER", "PROCESSED"}, 0, 0, 0, 1},
    };
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    for (const auto& c : cases) {
        std::string texts;
        for (const char* t : c.texts) texts += std::string(t) + "; ";
        SCOPED_TRACE(std::string(c.operation) + ": " + texts);
        std::deque<Bytes> inbox;
        BinaryClient client(std::make_unique<ScriptedLink>(inbox), Timers{}, t0);
        std::vector<std::string> counted;
        client.on_untaken_shot = [&](std::string_view op) { counted.emplace_back(op); };
        const std::string_view op = c.operation;
        if (op == "handshake") client.enqueue(QueuedOp::Handshake{});
        else if (op == "arm") client.enqueue(QueuedOp::Arm{});
        else client.enqueue(QueuedOp::CameraConfig{protocol::CamConfig{}});
        for (const char* t : c.texts)
            inbox.push_back(RawFrame{MevoSimulator::shot_text(t), BusAddr::App, BusAddr::Dsp, 0xE5}.encode());
        std::size_t triggers = 0;
        const auto poll_at = [&](Clock::time_point at) {
            for (int i = 0; i < 20; ++i) {
                const auto r = client.poll(at);
                ASSERT_TRUE(r);
                if (*r) {
                    EXPECT_TRUE((*r)->is<BinaryEvent::Trigger>()) << (*r)->debug();
                    ++triggers;
                }
            }
        };
        poll_at(t0);
        EXPECT_EQ(counted.size(), c.running);
        poll_at(t0 + 4999ms);
        EXPECT_EQ(counted.size(), c.running);
        poll_at(t0 + 5s);
        EXPECT_EQ(counted.size(), c.after);
        client.drop_untaken_trigger();
        EXPECT_EQ(counted, std::vector<std::string>(c.at_end, std::string(op)));
        EXPECT_EQ(triggers, c.taken);
    }
}

// Polls the client until the device has received a frame for which `sent` holds.
bool polled_until_received(Session& s, const std::function<bool(const RawFrame&)>& sent, std::size_t from = 0) {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        const auto frames = s.sim.received();
        const auto first = frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size()));
        if (std::any_of(first, frames.end(), sent)) return true;
        if (!s.for_a_while(10ms)) return false;
    }
    return false;
}

// A trigger during the handshake, whose "PROCESSED" comes after it: the client reports the
// trigger once the handshake is done and takes the shot, and the start-up waits for it.
TEST(Client, ATriggerDuringTheHandshakeIsTakenOnceItEnds) {
    SimScript script;
    script.ignore_types = {0x48};  // the handshake waits on the DSP's hardware query
    Session s(script);
    std::size_t untaken = 0;
    s.client->on_untaken_shot = [&](std::string_view) { ++untaken; };
    s.start_up();
    ASSERT_TRUE(polled_until_received(s, [](const RawFrame& f) { return f.type_id == 0x48; }));
    s.sim.send_trigger();
    ASSERT_TRUE(s.for_a_while(100ms));
    EXPECT_TRUE(s.kinds.empty()) << s.joined();
    s.sim.update([](SimScript& sc) { sc.ignore_types.clear(); });
    s.sim.send(BusAddr::Dsp, 0xC8, {0x01, 0x02, 0x03});
    ASSERT_TRUE(s.until_kind("Trigger"));
    EXPECT_EQ(s.joined(), "Handshake Trigger ");
    // The configuration waits for the shot.
    const auto frames = s.sim.received().size();
    ASSERT_TRUE(s.for_a_while(200ms));
    EXPECT_EQ(s.sim.received().size(), frames);
    s.sim.send_results();
    ASSERT_TRUE(s.until_kind("Armed"));
    EXPECT_EQ(s.joined(),
              "Handshake Trigger ShotDatum ShotDatum ShotDatum ShotComplete Disarmed Configured Configured Armed ");
    const auto* done = s.events[5].get_if<BinaryEvent::ShotComplete>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data.flight->carry_distance, 180.5);
    EXPECT_EQ(untaken, 0u);
}

// A trigger during an arm after the device confirmed it is armed, while the camera computer's
// answer is still due: the arm ends, the trigger is reported and the shot taken.
TEST(Client, ATriggerOnceTheDeviceConfirmedItIsArmedIsTaken) {
    SimScript script;
    script.pi_status_unanswered = true;
    Session s(script);
    std::size_t untaken = 0;
    s.client->on_untaken_shot = [&](std::string_view) { ++untaken; };
    s.client->enqueue(QueuedOp::Arm{});
    ASSERT_TRUE(polled_until_received(s, [](const RawFrame& f) { return f.type_id == 0xAA && f.dest == BusAddr::Pi; }));
    // After the arm's acknowledgement and "ARMED", which went out before it.
    s.sim.send_trigger();
    ASSERT_TRUE(s.for_a_while(100ms));
    EXPECT_TRUE(s.kinds.empty()) << s.joined();
    s.sim.update([](SimScript& sc) { sc.pi_status_unanswered = false; });
    s.sim.send(BusAddr::Pi, 0xAA, {0x01, 0x02});
    ASSERT_TRUE(s.until_kind("Trigger"));
    EXPECT_EQ(s.joined(), "Armed Trigger ");
    EXPECT_FALSE(s.client->armed());
    s.sim.send_results();
    ASSERT_TRUE(s.until_kind("ShotComplete"));
    EXPECT_TRUE(s.client->armed());
    EXPECT_EQ(untaken, 0u);
}

// A device driven by the test's clock, with the production timings: what it sends goes in at
// the instant the test polls.
struct ClockedDevice {
    static constexpr std::uint8_t kShotDataAck = 0x69, kResultRequest = 0x6D, kArmCommand = 0xB0;

    explicit ClockedDevice(Clock::time_point start) : client(std::make_unique<ScriptedLink>(inbox, &sent), Timers{}, start) {}

    void text(std::string_view t, BusAddr src = BusAddr::Dsp, std::uint8_t type = 0xE5) {
        push(src, type, type == 0xE5 ? MevoSimulator::shot_text(t) : Bytes(t.begin(), t.end()));
    }
    void push(BusAddr src, std::uint8_t type, Bytes payload) {
        inbox.push_back(RawFrame{std::move(payload), BusAddr::App, src, type}.encode());
    }
    // A shot's results and its end: a flight, "IDLE", then the answers to the result request
    // and to the re-arm.
    void results_and_rearm() {
        push(BusAddr::Dsp, 0xD4, MevoSimulator::flight_payload(67.2, 180.5));
        text("IDLE");
        push(BusAddr::Dsp, 0xED, MevoSimulator::club_payload(40.1));
        rearmed();
    }
    void rearmed() {
        push(BusAddr::Avr, 0x95, {0x02, to_byte(BusAddr::Avr), kArmCommand});
        text("ARMED", BusAddr::Avr, 0xE3);
    }
    // The kinds of the events of every poll at `at` until the device's messages are read.
    std::string poll(Clock::time_point at) {
        std::string kinds;
        do {
            auto r = client.poll(at);
            EXPECT_TRUE(r) << r.error().text();
            if (!r) break;
            if (*r) {
                kinds += std::string((*r)->kind_name()) + " ";
                events.push_back(std::move(**r));
            }
        } while (!inbox.empty() || client.has_buffered_frames());
        return kinds;
    }

    std::deque<Bytes> inbox;
    std::vector<std::uint8_t> sent;
    BinaryClient client;
    std::vector<BinaryEvent> events;
};

// A "PROCESSED" with no trigger before it starts a shot whose results are reported as they come.
// One of which nothing comes within 3 s has the device re-armed, and the client, idle again,
// waits for no operation's time-out. A trigger or "PROCESSED" before then starts the next shot
// at once.
TEST(Client, AProcessedWithoutATriggerIsAShotAndOneThatNoResultsFollowIsReArmedIn3s) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    {
        SCOPED_TRACE("results follow");
        ClockedDevice d(t0);
        d.text("PROCESSED");
        EXPECT_EQ(d.poll(t0), "");
        d.results_and_rearm();
        EXPECT_EQ(d.poll(t0 + 10ms), "ShotDatum ShotComplete ");
        EXPECT_EQ(d.sent, (std::vector<std::uint8_t>{ClockedDevice::kShotDataAck, ClockedDevice::kShotDataAck,
                                                     ClockedDevice::kResultRequest, ClockedDevice::kArmCommand}));
        EXPECT_EQ(d.events.back().get_if<BinaryEvent::ShotComplete>()->data.flight->carry_distance, 180.5);
    }
    {
        SCOPED_TRACE("nothing follows");
        ClockedDevice d(t0);
        d.text("PROCESSED");
        EXPECT_EQ(d.poll(t0), "");
        EXPECT_EQ(d.client.next_deadline(), t0 + 3s);
        EXPECT_EQ(d.poll(t0 + 3s - 1ms), "");
        EXPECT_EQ(d.sent.size(), 2u);  // the acknowledgements only
        EXPECT_EQ(d.poll(t0 + 3s), "");
        EXPECT_EQ(d.sent.back(), ClockedDevice::kArmCommand);
        d.rearmed();
        EXPECT_EQ(d.poll(t0 + 3s + 5ms), "Rearmed ");
        EXPECT_TRUE(d.client.armed());
        EXPECT_EQ(d.poll(t0 + 30s), "");  // without its trigger, nothing more of it
        EXPECT_EQ(d.poll(t0 + 40s), "");  // no time-out
    }
    for (const char* next : {"BALL TRIGGER", "PROCESSED"}) {
        SCOPED_TRACE(std::string("then ") + next);
        ClockedDevice d(t0);
        std::size_t untaken = 0;
        d.client.on_untaken_shot = [&](std::string_view) { ++untaken; };
        d.text("PROCESSED");
        EXPECT_EQ(d.poll(t0), "");
        d.text(next);
        if (std::string_view(next) == "BALL TRIGGER") {
            EXPECT_EQ(d.poll(t0 + 2s), "Trigger ");
            d.text("PROCESSED");
        }
        EXPECT_EQ(d.poll(t0 + 2s), "");
        EXPECT_EQ(d.client.next_deadline(), t0 + 5s);  // the next shot's own time
        d.results_and_rearm();
        EXPECT_EQ(d.poll(t0 + 3s + 1ms), "ShotDatum ShotComplete ");
        EXPECT_EQ(untaken, 0u);
        EXPECT_EQ(std::count(d.sent.begin(), d.sent.end(), ClockedDevice::kArmCommand), 1);  // the shot's own re-arm
    }
}

// The results of a "PROCESSED" that come after the 3 s re-arm, with or without the shot's
// trigger, at the production limits: taken once, as that shot's, until 30 s after the
// "PROCESSED", the shot ending as any other; a second copy is not taken. A shot whose trigger
// was reported and whose results never come is complete without them 30 s after its
// "PROCESSED", and nothing of it is taken after that.
TEST(Client, ResultsAfterTheReArmAreTakenOnceUntilTheOperationBound) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    const auto rearmed_for_want_of_results = [&](ClockedDevice& d, bool triggered) {
        if (triggered) {
            d.text("BALL TRIGGER");
            EXPECT_EQ(d.poll(t0), "Trigger ");
        }
        d.text("PROCESSED");
        EXPECT_EQ(d.poll(t0), "");
        EXPECT_EQ(d.poll(t0 + 3s), "");
        d.rearmed();
        EXPECT_EQ(d.poll(t0 + 3s + 5ms), "Rearmed ");
        EXPECT_TRUE(d.client.armed());
        EXPECT_FALSE(d.client.trigger_pending());  // the device is kept alive meanwhile
    };
    for (const bool triggered : {false, true}) {
        for (const auto late : {3500ms, 5000ms, 29999ms}) {
            SCOPED_TRACE(fmt::format("{} trigger, results {} ms after the \"PROCESSED\"",
                                     triggered ? "with" : "without", late.count()));
            ClockedDevice d(t0);
            rearmed_for_want_of_results(d, triggered);
            const auto sent = d.sent.size();
            d.results_and_rearm();
            EXPECT_EQ(d.poll(t0 + late), "ShotDatum ShotComplete ");
            EXPECT_EQ(d.events.back().get_if<BinaryEvent::ShotComplete>()->data.flight->carry_distance, 180.5);
            // Not acknowledged again; asked for the result and re-armed as after any shot.
            const std::vector<std::uint8_t> after(d.sent.begin() + static_cast<std::ptrdiff_t>(sent), d.sent.end());
            EXPECT_EQ(std::count(after.begin(), after.end(), ClockedDevice::kShotDataAck), 0);
            EXPECT_EQ(std::count(after.begin(), after.end(), ClockedDevice::kResultRequest), 1);
            d.push(BusAddr::Dsp, 0xD4, MevoSimulator::flight_payload(67.2, 180.5));
            d.text("IDLE");
            EXPECT_EQ(d.poll(t0 + late + 10ms), "Message Message ");
        }
        SCOPED_TRACE(fmt::format("{} trigger, no results", triggered ? "with" : "without"));
        ClockedDevice d(t0);
        rearmed_for_want_of_results(d, triggered);
        EXPECT_EQ(d.poll(t0 + 30s - 1ms), "");
        EXPECT_EQ(d.poll(t0 + 30s), triggered ? "ShotComplete " : "");
        if (triggered) {
            EXPECT_FALSE(d.events.back().get_if<BinaryEvent::ShotComplete>()->data.flight);
        }
        d.push(BusAddr::Dsp, 0xD4, MevoSimulator::flight_payload(67.2, 180.5));
        EXPECT_EQ(d.poll(t0 + 30s + 1ms), "Message ");
        EXPECT_EQ(d.poll(t0 + 60s), "");  // no time-out
    }
    {
        SCOPED_TRACE("a swing before the results");
        ClockedDevice d(t0);
        rearmed_for_want_of_results(d, true);
        d.text("BALL TRIGGER");
        EXPECT_EQ(d.poll(t0 + 4s), "Trigger ");
        d.push(BusAddr::Dsp, 0xD4, MevoSimulator::flight_payload(67.2, 180.5));
        EXPECT_EQ(d.poll(t0 + 4s), "Message ");  // the earlier shot's results no longer come
    }
    {
        SCOPED_TRACE("the device busy with the shot until its results");
        ClockedDevice d(t0);
        d.text("BALL TRIGGER");
        d.text("PROCESSED");
        EXPECT_EQ(d.poll(t0), "Trigger ");
        EXPECT_EQ(d.poll(t0 + 3s), "");  // the re-arm goes unanswered
        d.results_and_rearm();
        EXPECT_EQ(d.poll(t0 + 3500ms), "ShotDatum ShotComplete ");
        EXPECT_EQ(d.events.back().get_if<BinaryEvent::ShotComplete>()->data.flight->carry_distance, 180.5);
        EXPECT_EQ(d.sent, (std::vector<std::uint8_t>{ClockedDevice::kShotDataAck, ClockedDevice::kShotDataAck,
                                                     ClockedDevice::kArmCommand, ClockedDevice::kResultRequest,
                                                     ClockedDevice::kArmCommand}));
    }
    {
        SCOPED_TRACE("the results during a reconfiguration");
        ClockedDevice d(t0);
        rearmed_for_want_of_results(d, false);
        d.client.enqueue(QueuedOp::Reconfigure{AvrSettings::mode_only(DetectionMode::Putting)});
        EXPECT_EQ(d.poll(t0 + 4s), "");
        EXPECT_EQ(d.sent.back(), ClockedDevice::kArmCommand);  // the disarm
        d.push(BusAddr::Avr, 0x95, {0x02, to_byte(BusAddr::Avr), ClockedDevice::kArmCommand});  // taken
        d.results_and_rearm();
        EXPECT_EQ(d.poll(t0 + 4s), "ShotDatum ShotComplete ");
        // Then the reconfiguration again, from its disarm.
        EXPECT_EQ(d.sent.back(), ClockedDevice::kArmCommand);
        d.push(BusAddr::Avr, 0x95, {0x02, to_byte(BusAddr::Avr), ClockedDevice::kArmCommand});
        d.text("ARMED CANCELLED", BusAddr::Avr, 0xE3);
        d.text("System State: READY", BusAddr::Avr, 0xE3);
        EXPECT_EQ(d.poll(t0 + 4s), "Disarmed ");
    }
}

// A shot is under way, for its owner to hold a restart for or name at a stop, from its
// "PROCESSED" until its results are in ("IDLE") or it is re-armed for want of them 3 s on;
// results that come after that re-arm are under way again until they are in. A "PROCESSED" during
// an operation is under way as one while idle.
TEST(Client, AShotIsUnderWayFromItsProcessedUntilItsResultsAreInOrItsReArm) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    {
        SCOPED_TRACE("results follow");
        ClockedDevice d(t0);
        EXPECT_FALSE(d.client.shot_under_way());
        d.text("PROCESSED");
        EXPECT_EQ(d.poll(t0), "");
        EXPECT_TRUE(d.client.shot_under_way());
        d.push(BusAddr::Dsp, 0xD4, MevoSimulator::flight_payload(67.2, 180.5));
        EXPECT_EQ(d.poll(t0 + 2s), "ShotDatum ");
        EXPECT_TRUE(d.client.shot_under_way());
        d.text("IDLE");
        EXPECT_EQ(d.poll(t0 + 2s), "");
        EXPECT_FALSE(d.client.shot_under_way());
        d.push(BusAddr::Dsp, 0xED, MevoSimulator::club_payload(40.1));
        d.rearmed();
        EXPECT_EQ(d.poll(t0 + 2s), "ShotComplete ");
        EXPECT_FALSE(d.client.shot_under_way());
    }
    {
        SCOPED_TRACE("nothing follows for 3 s, then the results");
        ClockedDevice d(t0);
        d.text("PROCESSED");
        EXPECT_EQ(d.poll(t0), "");
        EXPECT_EQ(d.poll(t0 + 3s - 1ms), "");
        EXPECT_TRUE(d.client.shot_under_way());
        EXPECT_EQ(d.poll(t0 + 3s), "");
        EXPECT_FALSE(d.client.shot_under_way());
        d.rearmed();
        EXPECT_EQ(d.poll(t0 + 3s), "Rearmed ");
        EXPECT_FALSE(d.client.shot_under_way());
        d.push(BusAddr::Dsp, 0xD4, MevoSimulator::flight_payload(67.2, 180.5));
        EXPECT_EQ(d.poll(t0 + 10s), "ShotDatum ");
        EXPECT_TRUE(d.client.shot_under_way());
        d.text("IDLE");
        d.push(BusAddr::Dsp, 0xED, MevoSimulator::club_payload(40.1));
        d.rearmed();
        EXPECT_EQ(d.poll(t0 + 10s), "ShotComplete ");
        EXPECT_FALSE(d.client.shot_under_way());
    }
    {
        SCOPED_TRACE("during a configuration");
        ClockedDevice d(t0);
        d.client.enqueue(QueuedOp::Reconfigure{AvrSettings::mode_only(DetectionMode::Putting)});
        EXPECT_EQ(d.poll(t0), "");
        EXPECT_FALSE(d.client.shot_under_way());
        d.text("PROCESSED");
        EXPECT_EQ(d.poll(t0), "");
        EXPECT_TRUE(d.client.shot_under_way());
    }
}

// Swings back to back: the next shot's trigger and "PROCESSED" come while this one's end (the
// answer to its result request, the re-arm) is still due. This shot is complete with what came,
// the next is reported and taken whole, and nothing is counted; the same without the next
// trigger. A trigger then whose shot never begins is counted 5 s after it.
TEST(Client, ASwingWhileTheLastShotEndsIsTakenToo) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    const auto speed = [](const BinaryEvent& e) {
        return e.get_if<BinaryEvent::ShotComplete>()->data.flight->launch_speed;
    };
    for (const bool triggered : {true, false}) {
        SCOPED_TRACE(triggered ? "with its trigger" : "without");
        ClockedDevice d(t0);
        std::vector<std::string> untaken;
        d.client.on_untaken_shot = [&](std::string_view op) { untaken.emplace_back(op); };
        const auto shot = [&](double speed) {
            d.text("PROCESSED");
            d.push(BusAddr::Dsp, 0xD4, MevoSimulator::flight_payload(speed, 180.5));
            d.text("IDLE");
        };
        d.text("BALL TRIGGER");
        shot(60);
        EXPECT_EQ(d.poll(t0), "Trigger ShotDatum ");
        EXPECT_EQ(d.sent.back(), ClockedDevice::kResultRequest);
        if (triggered) d.text("BALL TRIGGER");
        shot(70);
        EXPECT_EQ(d.poll(t0 + 50ms), triggered ? "ShotComplete Trigger ShotDatum " : "ShotComplete ShotDatum ");
        const auto first = std::find_if(d.events.begin(), d.events.end(),
                                        [](const auto& e) { return e.template is<BinaryEvent::ShotComplete>(); });
        EXPECT_EQ(speed(*first), 60);
        // The answers come: the second shot's end.
        d.push(BusAddr::Dsp, 0xED, MevoSimulator::club_payload(40.1));
        d.rearmed();
        EXPECT_EQ(d.poll(t0 + 60ms), "ShotComplete ");
        EXPECT_EQ(speed(d.events.back()), 70);
        EXPECT_TRUE(d.client.armed());
        EXPECT_TRUE(untaken.empty());
    }
    ClockedDevice d(t0);
    std::vector<std::string> untaken;
    d.client.on_untaken_shot = [&](std::string_view op) { untaken.emplace_back(op); };
    d.text("BALL TRIGGER");
    d.text("PROCESSED");
    d.push(BusAddr::Dsp, 0xD4, MevoSimulator::flight_payload(60, 180.5));
    d.text("IDLE");
    d.text("BALL TRIGGER");
    EXPECT_EQ(d.poll(t0), "Trigger ShotDatum ");
    d.push(BusAddr::Dsp, 0xED, MevoSimulator::club_payload(40.1));
    d.rearmed();
    EXPECT_EQ(d.poll(t0 + 10ms), "ShotComplete ");
    EXPECT_EQ(d.client.next_deadline(), t0 + 5s);
    EXPECT_EQ(d.poll(t0 + 5s - 1ms), "");
    EXPECT_TRUE(untaken.empty());
    EXPECT_EQ(d.poll(t0 + 5s), "");
    EXPECT_EQ(untaken, std::vector<std::string>{"shot"});
}

// Polls until the device has received one more disarm than before.
bool polled_until_disarmed(Session& s) {
    const auto disarms = [&] {
        const auto frames = s.sim.received();
        return std::count_if(frames.begin(), frames.end(),
                             [](const RawFrame& f) { return f.type_id == 0xB0 && f.payload.size() > 1 && f.payload[1] == 0; });
    };
    const auto before = disarms();
    for (int i = 0; i < 500 && disarms() == before; ++i)
        if (!s.for_a_while(10ms)) return false;
    return disarms() > before;
}

// A swing at the instant of a mode change: the shot's trigger, or its "PROCESSED" when the
// trigger was lost, comes before the device has answered the disarm, which a device busy with a
// shot leaves unanswered. The shot is taken, and the reconfiguration follows it: the device,
// re-armed by the shot, is disarmed, set to the new mode and armed. A trigger once the device
// has taken the disarm, whose shot never begins, is counted once the time a shot takes to begin
// has passed.
TEST(Client, AShotBegunBeforeTheDisarmIsAnsweredIsTakenAndTheReconfigurationFollows) {
    for (const bool triggered : {true, false}) {
        SCOPED_TRACE(triggered ? "trigger" : "no trigger");
        SimScript script;
        script.busy_in_shot = true;
        Session s(script);
        std::size_t untaken = 0;
        s.client->on_untaken_shot = [&](std::string_view) { ++untaken; };
        s.client->enqueue(QueuedOp::Arm{});
        ASSERT_TRUE(s.until_kind("Armed"));
        s.sim.update([](SimScript& sc) { sc.ignore_types = {0xB0}; });  // it reaches the device as the ball is hit
        s.client->enqueue(QueuedOp::Reconfigure{AvrSettings::mode_only(DetectionMode::Putting)});
        s.client->enqueue(QueuedOp::Arm{});
        ASSERT_TRUE(polled_until_disarmed(s));
        const auto armed_at = s.kinds.size();
        if (triggered) {
            ASSERT_TRUE(s.sim.send_trigger());
            s.sim.update([](SimScript& sc) { sc.ignore_types.clear(); });
            ASSERT_TRUE(s.until_kind("Trigger"));
            // Nothing is sent to the device, busy with the shot, until its results.
            const auto frames = s.sim.received().size();
            ASSERT_TRUE(s.for_a_while(200ms));
            EXPECT_EQ(s.sim.received().size(), frames);
        } else {
            s.sim.update([](SimScript& sc) { sc.ignore_types.clear(); });
        }
        s.sim.send_results();
        ASSERT_TRUE(s.until_kind("Armed"));
        std::vector<std::string> tail;
        for (auto k = s.kinds.begin() + static_cast<std::ptrdiff_t>(armed_at); k != s.kinds.end(); ++k)
            if (*k != "Keepalive") tail.push_back(*k);
        std::vector<std::string> expected{"ShotDatum", "ShotDatum", "ShotDatum", "ShotComplete", "Disarmed", "Configured", "Armed"};
        if (triggered) expected.insert(expected.begin(), "Trigger");
        EXPECT_EQ(tail, expected);
        const auto done = std::find(s.kinds.begin(), s.kinds.end(), "ShotComplete") - s.kinds.begin();
        EXPECT_EQ(s.events[static_cast<std::size_t>(done)].get_if<BinaryEvent::ShotComplete>()->data.flight->carry_distance,
                  180.5);
        const auto all = s.sim.received();
        const auto mode = std::find_if(all.rbegin(), all.rend(), [](const RawFrame& f) { return f.type_id == 0xA5; });
        ASSERT_NE(mode, all.rend());
        EXPECT_EQ(mode->payload, (Bytes{2, 0, 3}));
        EXPECT_TRUE(s.client->armed());
        EXPECT_EQ(untaken, 0u);
        if (!triggered) continue;

        // The disarm taken, the rest of its answer still to come: a trigger now is not taken,
        // and no shot follows it.
        s.sim.update([](SimScript& sc) { sc.ignore_types = {0xB0}; });
        s.client->enqueue(QueuedOp::Reconfigure{AvrSettings::mode_only(DetectionMode::Outdoor)});
        ASSERT_TRUE(polled_until_disarmed(s));
        s.sim.send(BusAddr::Avr, 0x95, {0x02, to_byte(BusAddr::Avr), 0xB0});
        s.sim.send(BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("BALL TRIGGER"));
        for (int i = 0; i < 500 && untaken == 0; ++i) ASSERT_TRUE(s.for_a_while(10ms));
        EXPECT_EQ(untaken, 1u);
        EXPECT_EQ(s.count("Trigger"), 1u);
    }
}


// The device swings while the client runs an operation for a mode change: the shot's
// "PROCESSED" comes once the device has taken the disarm, during the configuration, during the
// arm before the device confirmed it or after. The operation gives way: the shot is taken whole
// (with its trigger, reported when its "PROCESSED" comes or, once the device confirmed the arm,
// when the arm gave way), and the operation runs again after it, so the device ends armed in the
// new mode. Nothing is counted as a shot that could not be taken.
TEST(Client, AShotDuringAnOperationIsTakenAndTheOperationRunsAgainAfterIt) {
    enum class During { TakenDisarm, Configuration, Arm, ConfirmedArm };
    struct Case {
        const char* what;
        During during;
    };
    const Case cases[] = {{"the disarm, taken", During::TakenDisarm},
                          {"the configuration", During::Configuration},
                          {"the arm", During::Arm},
                          {"the arm, confirmed", During::ConfirmedArm}};
    for (const auto& c : cases) {
        for (const bool triggered : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (triggered ? ", with its trigger" : ", without"));
            // The time a shot takes to begin as the device has it: a busy machine may take longer
            // than a shortened one from the trigger to its "PROCESSED".
            Timers timers = Session::fast();
            timers.arrival = Timers{}.arrival;
            Session s({}, timers);
            std::size_t untaken = 0;
            s.client->on_untaken_shot = [&](std::string_view) { ++untaken; };
            s.client->enqueue(QueuedOp::Arm{});
            ASSERT_TRUE(s.until_kind("Armed"));
            const auto frames_before = s.sim.received().size();
            const auto received = [&](std::uint8_t type, BusAddr dest) {
                return polled_until_received(s, [&](const RawFrame& f) { return f.type_id == type && f.dest == dest; },
                                             frames_before);
            };
            // The device holds the operation where the swing lands.
            switch (c.during) {
                case During::TakenDisarm:
                    s.sim.update([](SimScript& sc) { sc.ignore_types = {0xB0}; });
                    s.client->enqueue(QueuedOp::Reconfigure{AvrSettings::mode_only(DetectionMode::Putting)});
                    s.client->enqueue(QueuedOp::Arm{});
                    ASSERT_TRUE(received(0xB0, BusAddr::Avr));
                    s.sim.send(BusAddr::Avr, 0x95, {0x02, to_byte(BusAddr::Avr), 0xB0});
                    break;
                case During::Configuration:  // its parameter writes
                    s.sim.update([](SimScript& sc) { sc.ignore_types = {0xBF}; });
                    s.client->enqueue(QueuedOp::Reconfigure{SessionConfig{}.to_avr_settings(DetectionMode::Putting)});
                    s.client->enqueue(QueuedOp::Arm{});
                    ASSERT_TRUE(s.until_kind("Disarmed"));
                    break;
                case During::Arm:
                    s.sim.update([](SimScript& sc) { sc.ignore_types = {0xAA}; });
                    s.client->enqueue(QueuedOp::Arm{});
                    ASSERT_TRUE(received(0xAA, BusAddr::Dsp));
                    break;
                case During::ConfirmedArm:
                    s.sim.update([](SimScript& sc) { sc.pi_status_unanswered = true; });
                    s.client->enqueue(QueuedOp::Arm{});
                    ASSERT_TRUE(received(0xAA, BusAddr::Pi));
                    break;
            }
            const auto from = s.kinds.size();
            if (triggered) s.sim.send(BusAddr::Dsp, 0xE5, MevoSimulator::shot_text("BALL TRIGGER"));
            ASSERT_TRUE(s.for_a_while(50ms));
            s.sim.update([](SimScript& sc) {
                sc.ignore_types.clear();
                sc.pi_status_unanswered = false;
            });
            s.sim.send_results();
            ASSERT_TRUE(s.until_kind("Armed"));
            std::vector<std::string> tail;
            for (auto k = s.kinds.begin() + static_cast<std::ptrdiff_t>(from); k != s.kinds.end(); ++k)
                if (*k != "Keepalive") tail.push_back(*k);
            std::vector<std::string> expected{"ShotDatum", "ShotDatum", "ShotDatum", "ShotComplete"};
            if (triggered) expected.insert(expected.begin(), "Trigger");
            if (c.during == During::TakenDisarm || c.during == During::Configuration) {
                expected.insert(expected.end(), {"Disarmed", "Configured"});
            }
            expected.push_back("Armed");
            EXPECT_EQ(tail, expected);
            const auto done = std::find(s.kinds.begin(), s.kinds.end(), "ShotComplete") - s.kinds.begin();
            const auto* complete = s.events[static_cast<std::size_t>(done)].get_if<BinaryEvent::ShotComplete>();
            EXPECT_EQ(complete->data.flight->carry_distance, 180.5);
            if (c.during == During::TakenDisarm || c.during == During::Configuration) {
                const auto all = s.sim.received();
                const auto mode =
                    std::find_if(all.rbegin(), all.rend(), [](const RawFrame& f) { return f.type_id == 0xA5; });
                ASSERT_NE(mode, all.rend());
                EXPECT_EQ(mode->payload, (Bytes{2, 0, 3}));
            }
            EXPECT_TRUE(s.client->armed());
            EXPECT_EQ(untaken, 0u);
        }
    }
}

}  // namespace
}  // namespace kestrum
