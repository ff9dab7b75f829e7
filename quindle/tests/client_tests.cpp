#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quindle/src/client.hpp"

namespace {

using namespace quindle;
using namespace std::chrono_literals;
using client::Client;
using Bytes = std::vector<std::uint8_t>;

// A scripted link: frames queued by the test, every write recorded, characteristic values
// (or failures) set per UUID.
struct Script {
    std::deque<Bytes> frames;
    std::deque<client::Instant> arrivals;  // of the frames, where the test gives them
    bool ended = false;
    std::optional<IoError> read_error;
    std::vector<Bytes> writes;
    std::optional<IoError> write_error;
    std::map<Uuid, tl::expected<Bytes, IoError>> values;
    std::vector<Uuid> reads;
};

class FakeLink : public client::Transport {
public:
    explicit FakeLink(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    tl::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        if (s_->read_error) return tl::unexpected(*s_->read_error);
        if (s_->frames.empty()) {
            if (s_->ended) return 0;
            return tl::unexpected(IoError::would_block("no notification"));
        }
        const Bytes f = std::move(s_->frames.front());
        s_->frames.pop_front();
        arrival_.reset();
        if (!s_->arrivals.empty()) {
            arrival_ = s_->arrivals.front();
            s_->arrivals.pop_front();
        }
        const std::size_t n = std::min(f.size(), buffer.size());
        std::copy_n(f.begin(), n, buffer.begin());
        return n;
    }
    tl::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override {
        s_->writes.emplace_back(bytes.begin(), bytes.end());
        if (s_->write_error) return tl::unexpected(*s_->write_error);
        return {};
    }
    tl::expected<std::vector<std::uint8_t>, IoError> read_characteristic(const Uuid& uuid) override {
        s_->reads.push_back(uuid);
        const auto it = s_->values.find(uuid);
        if (it == s_->values.end()) return tl::unexpected(IoError{orvane::io::Kind::NotFound, "characteristic not found"});
        return it->second;
    }
    std::optional<client::Instant> arrival() const override { return arrival_; }

private:
    std::shared_ptr<Script> s_;
    std::optional<client::Instant> arrival_;
};

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

constexpr std::string_view firmware_text = R"({"launcher":"1.2.0","mmi":"3.4","lm":"5.6.7"})";

Bytes ball_frame(std::uint8_t tag = 0) {
    Bytes f{0x11, 0x02, tag, 0xB8, 0x0B, 0x2C, 0x01, 0x00, 0x00, 0x10, 0x0E, 0, 0, 0x10, 0x0E, 0x2C, 0x01};
    return f;
}

// Club frame with the given fields (k -> hundredths) present.
Bytes club_frame(std::map<int, std::int16_t> fields) {
    Bytes f{0x11, 0x07, 0};
    f.resize(19, 0);
    for (auto [k, v] : fields) {
        f[2] |= static_cast<std::uint8_t>(1 << k);
        f[3 + 2 * k] = static_cast<std::uint8_t>(v & 0xFF);
        f[4 + 2 * k] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    return f;
}

Bytes ack(std::uint8_t state) { return {0x11, 0x03, 0x00, state}; }

struct SessionClient : ::testing::Test {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    client::Instant now{};
    std::unique_ptr<Client> client;

    SessionClient() {
        script->values.emplace(client::firmware_uuid, text(firmware_text));
        script->values.emplace(client::hardware_uuid, text("HW-2"));
        script->values.emplace(client::id_uuid, text("ID\xFF" "9"));
        script->values.emplace(client::device_name_uuid, text("Omni"));
    }
    Client& make() {
        client = std::make_unique<Client>(std::make_unique<FakeLink>(script), [this] { return now; });
        return *client;
    }
    Client& connected() {
        make();
        auto first = client->poll();
        EXPECT_TRUE(first.has_value() && first->has_value());
        script->writes.clear();
        return *client;
    }
    // A new connection to the same device: a fresh link with the device's values.
    Client& reconnected() {
        auto values = script->values;
        script = std::make_shared<Script>();
        script->values = std::move(values);
        return connected();
    }
    std::vector<std::uint8_t> opcodes() const {
        std::vector<std::uint8_t> out;
        for (const auto& w : script->writes) out.push_back(w[1]);
        return out;
    }
};

TEST_F(SessionClient, FirstPollReadsDeviceInformationThenGreets) {
    auto& c = make();
    const auto r = c.poll();
    ASSERT_TRUE(r.has_value());
    const auto info = std::get<client::event::DeviceInfo>(**r);
    EXPECT_EQ(info.firmware, (client::Firmware{"1.2.0", "3.4", "5.6.7"}));
    EXPECT_EQ(info.hardware, "HW-2");
    EXPECT_EQ(info.id, "ID\xEF\xBF\xBD" "9");
    EXPECT_EQ(info.model, "Omni");
    EXPECT_EQ(script->reads, (std::vector<Uuid>{client::firmware_uuid, client::hardware_uuid, client::id_uuid,
                                                client::device_name_uuid}));
    ASSERT_EQ(script->writes.size(), 2u);
    EXPECT_EQ(script->writes[0], (Bytes{0x00, 0x86, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(script->writes[1], (Bytes{0x00, 0x83, 0x02, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SessionClient, DeviceNameFailureEmptiesModelOnly) {
    script->values.erase(client::device_name_uuid);
    const auto r = make().poll();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<client::event::DeviceInfo>(**r).model, "");
}

TEST_F(SessionClient, FailedInformationReadIsRetriedFromTheStart) {
    script->values.insert_or_assign(client::hardware_uuid, tl::unexpected(IoError{orvane::io::Kind::TimedOut, "read: timed out"}));
    auto& c = make();
    const auto r = c.poll();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "transport: read: timed out");
    EXPECT_TRUE(script->writes.empty());
    script->values.insert_or_assign(client::hardware_uuid, text("HW"));
    script->reads.clear();
    ASSERT_TRUE(c.poll().has_value());
    EXPECT_EQ(script->reads.front(), client::firmware_uuid);
    EXPECT_EQ(script->writes.size(), 2u);
}

TEST(Firmware, Parse) {
    using client::Firmware;
    EXPECT_EQ(Firmware::parse(firmware_text), (Firmware{"1.2.0", "3.4", "5.6.7"}));
    EXPECT_EQ(Firmware::parse(R"({"launcher":"1.2.0","lm":"5.6.7"})"), (Firmware{"1.2.0", "", "5.6.7"}));
    EXPECT_EQ(Firmware::parse(R"({"lm":5,"mmi":"3.4"})"), (Firmware{"", "3.4", "mmi"}));
    EXPECT_EQ(Firmware::parse(R"({"lm" : " 1\"x"})"), (Firmware{"", "", " 1\\"}));
    EXPECT_EQ(Firmware::parse(R"("lm")"), Firmware{});
    EXPECT_EQ(Firmware::parse(R"("lm":)"), Firmware{});
    EXPECT_EQ(Firmware::parse(R"("lm":"abc)"), Firmware{});
    EXPECT_EQ(Firmware::parse(""), Firmware{});
}

TEST_F(SessionClient, HeartbeatsAndSilence) {
    auto& c = connected();
    std::vector<int> heartbeat_seconds;
    bool disconnected = false;
    for (auto t = 0ms; t <= 16s && !disconnected; t += 10ms) {
        now = client::Instant{} + t;
        const std::size_t before = script->writes.size();
        const auto r = c.poll();
        if (script->writes.size() > before) heartbeat_seconds.push_back(static_cast<int>(t / 1ms));
        if (!r) {
            EXPECT_EQ(r.error().code, error::Code::Disconnected);
            EXPECT_EQ(t, 15s);
            disconnected = true;
        }
    }
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(heartbeat_seconds, (std::vector<int>{5000, 10000, 15000}));
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x83, 0x83, 0x83}));
}

TEST_F(SessionClient, FramesEveryFourSecondsKeepTheSessionAlive) {
    auto& c = connected();
    std::uint8_t state = 0;
    for (auto t = 0ms; t <= 60s; t += 100ms) {
        now = client::Instant{} + t;
        if (t % 4s == 0ms) script->frames.push_back(ack(state++ % 2 ? 1 : 3));
        const auto r = c.poll();
        ASSERT_TRUE(r.has_value()) << "at " << t.count() << " ms: " << r.error().text();
    }
    EXPECT_EQ(script->writes.size(), 12u);  // one heartbeat every 5 s, none answered by silence
}

TEST_F(SessionClient, FailedHeartbeatIsRetriedOnTheNextPoll) {
    auto& c = connected();
    now += 5s;
    script->write_error = IoError{orvane::io::Kind::TimedOut, "write: timed out"};
    const auto r = c.poll();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, error::Code::Transport);
    EXPECT_EQ(r.error().text(), "transport: write: timed out");
    script->write_error.reset();
    ASSERT_TRUE(c.poll().has_value());
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x83, 0x83}));
    EXPECT_EQ(script->writes[1][2], 4);  // the failed write used 3
}

TEST_F(SessionClient, LinkEndAndReadFailure) {
    auto& c = connected();
    script->ended = true;
    EXPECT_EQ(c.poll().error().code, error::Code::Disconnected);
    script->read_error = IoError{orvane::io::Kind::Other, "read: broken"};
    EXPECT_EQ(c.poll().error().text(), "transport: read: broken");
}

TEST_F(SessionClient, SequenceWraps) {
    auto& c = connected();  // Hello 1, heartbeat 2
    for (int i = 3; i <= 256; ++i) ASSERT_TRUE(c.send(protocol::Command::heartbeat()).has_value());
    EXPECT_EQ(script->writes[252][2], 255);  // the 255th command of the connection
    EXPECT_EQ(script->writes[253][2], 0);    // the 256th
    EXPECT_EQ(c.sequence(), 0);
}

TEST_F(SessionClient, BallAndClubPairing) {
    auto& c = connected();
    // A club report alone gives nothing.
    script->frames.push_back(club_frame({{0, 100}, {6, 4000}}));
    EXPECT_EQ(c.poll().value(), std::nullopt);

    // A repeated identical ball frame asks for club data once.
    script->frames.push_back(ball_frame());
    script->frames.push_back(ball_frame());
    EXPECT_EQ(c.poll().value(), std::nullopt);
    EXPECT_EQ(c.poll().value(), std::nullopt);
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x87}));

    script->frames.push_back(club_frame({{0, 100}, {5, -450}, {6, 4000}}));
    auto r = c.poll();
    ASSERT_TRUE(r.has_value() && r->has_value());
    const auto shot = std::get<client::event::Shot>(**r);
    EXPECT_DOUBLE_EQ(shot.ball.speed_mps, 30.0);
    ASSERT_TRUE(shot.club.has_value());
    EXPECT_EQ(shot.club->path_deg, 1.0);
    EXPECT_EQ(shot.club->club_speed_mps, 40.0);
    EXPECT_EQ(shot.club->impact_vertical_mm, std::nullopt);  // no club selected yet

    // The same club frame again, now unrequested, gives nothing.
    script->frames.push_back(club_frame({{0, 100}}));
    EXPECT_EQ(c.poll().value(), std::nullopt);
}

// A connection that ends hands out what its link holds and writes nothing more: a ball with
// its club report behind it is a whole shot; a ball whose club report cannot come any more (its
// request failed, or nothing follows it, or the link ended) is a shot without club data.
TEST_F(SessionClient, AnEndingConnectionHandsOutWhatTheLinkHolds) {
    struct Case {
        const char* name;
        bool request_failed;  // the ball was read and its club request timed out
        std::vector<Bytes> queued;
        bool link_ended;
        bool with_club;
    };
    const std::vector<Case> cases{
        {"ball, then its club report", false, {ball_frame(), club_frame({{0, 100}, {6, 4000}})}, false, true},
        {"ball alone", false, {ball_frame()}, false, false},
        {"ball alone, link ended", false, {ball_frame()}, true, false},
        {"club request timed out", true, {}, false, false},
        {"club request timed out, states behind it", true, {ack(5), ack(4)}, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        script = std::make_shared<Script>();
        script->values.emplace(client::firmware_uuid, text(firmware_text));
        script->values.emplace(client::hardware_uuid, text("HW-2"));
        script->values.emplace(client::id_uuid, text("ID"));
        auto& c = connected();
        if (k.request_failed) {
            script->frames.push_back(ball_frame());
            script->write_error = IoError{orvane::io::Kind::TimedOut, "write: timed out"};
            EXPECT_EQ(c.poll().error().text(), "transport: write: timed out");
            script->write_error.reset();
        }
        for (const auto& f : k.queued) script->frames.push_back(f);
        script->ended = k.link_ended;
        now += 20s;  // a heartbeat due, and silence long past
        c.finish();
        std::optional<client::event::Shot> shot;
        for (int polls = 0; polls < 10; ++polls) {
            const auto r = c.poll();
            if (!r) break;
            if (!*r) {
                if (c.exhausted()) break;
                continue;
            }
            if (const auto* s = std::get_if<client::event::Shot>(&**r)) {
                EXPECT_FALSE(shot) << "a second shot";
                shot = *s;
            }
        }
        ASSERT_TRUE(shot);
        EXPECT_DOUBLE_EQ(shot->ball.speed_mps, 30.0);
        EXPECT_EQ(shot->club.has_value(), k.with_club);
        EXPECT_TRUE(script->frames.empty());
        EXPECT_EQ(opcodes(), k.request_failed ? std::vector<std::uint8_t>{0x87} : std::vector<std::uint8_t>{});
        EXPECT_FALSE(c.shot_pending());
    }
}

TEST_F(SessionClient, ShotWithOnlyAttackAndSmashHasNoClubData) {
    auto& c = connected();
    script->frames.push_back(ball_frame());
    script->frames.push_back(club_frame({{2, -300}, {7, 140}}));
    EXPECT_EQ(c.poll().value(), std::nullopt);
    const auto r = c.poll();
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ(std::get<client::event::Shot>(**r).club, std::nullopt);
}

TEST_F(SessionClient, SecondBallReplacesTheFirst) {
    auto& c = connected();
    script->frames.push_back(ball_frame(1));
    script->frames.push_back(ball_frame(2));
    script->frames.push_back(club_frame({{6, 4000}}));
    EXPECT_EQ(c.poll().value(), std::nullopt);
    EXPECT_EQ(c.poll().value(), std::nullopt);
    const auto shot = std::get<client::event::Shot>(*c.poll().value());
    EXPECT_EQ(shot.ball.aux_byte, 2);
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x87, 0x87}));
}

// Two ball reports read together (as after a stall) that reached the link this far apart: within
// a second, the second is the same swing reported again and replaces the first; a second or more
// apart, each is a shot, the first without club data (its club report can no longer come), the
// second with the club report that answers it. A connection that ends sends no club request;
// a club request that fails is told only after the earlier shot, and the ball behind it still
// goes out, alone, when the connection ends before the failure is told.
TEST_F(SessionClient, BallReportsASecondApartAreTwoShots) {
    struct Case {
        const char* name;
        std::chrono::milliseconds gap;
        bool ending;          // read as the connection ends
        bool request_fails;   // the second ball's club request
        bool ends_meanwhile;  // the connection ends once the first shot is out
        std::vector<std::pair<std::uint8_t, bool>> shots;  // ball tag, with club data
    };
    const std::vector<Case> cases{
        {"at once", 0ms, false, false, false, {{2, true}}},
        {"999 ms", 999ms, false, false, false, {{2, true}}},
        {"1 s", 1000ms, false, false, false, {{1, false}, {2, true}}},
        {"3.5 s", 3500ms, false, false, false, {{1, false}, {2, true}}},
        {"500 ms, ending", 500ms, true, false, false, {{2, false}}},
        {"3.5 s, ending", 3500ms, true, false, false, {{1, false}, {2, false}}},
        {"2 s, the second request fails", 2000ms, false, true, false, {{1, false}, {2, false}}},
        {"2 s, the second request fails, then the end", 2000ms, false, true, true, {{1, false}, {2, false}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto& c = reconnected();
        const client::Instant first = now - 4s;
        script->frames = {ball_frame(1), ball_frame(2)};
        script->arrivals = {first, first + k.gap};
        if (!k.ending && !k.request_fails) {
            script->frames.push_back(club_frame({{0, 100}, {6, 4000}}));
            script->arrivals.push_back(first + k.gap + 10ms);
        }
        if (k.ending) c.finish();
        std::vector<std::pair<std::uint8_t, bool>> shots;
        bool failed = false;
        for (int polls = 0; polls < 10; ++polls) {
            if (k.request_fails && polls == 1) script->write_error = IoError{orvane::io::Kind::TimedOut, "write: timed out"};
            const auto r = c.poll();
            if (!r) {
                EXPECT_EQ(r.error().text(), "transport: write: timed out");
                EXPECT_EQ(shots.size(), 1u) << "the failure came before the earlier shot";
                failed = true;
                c.finish();
                continue;
            }
            if (!*r) {
                if (c.exhausted()) break;
                continue;
            }
            if (const auto* s = std::get_if<client::event::Shot>(&**r)) {
                shots.emplace_back(s->ball.aux_byte, s->club.has_value());
                if (k.ends_meanwhile && shots.size() == 1) c.finish();
            }
        }
        EXPECT_EQ(shots, k.shots);
        EXPECT_EQ(failed, k.request_fails && !k.ends_meanwhile);
        const std::vector<std::uint8_t> requests = k.ending ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{0x87, 0x87};
        EXPECT_EQ(opcodes(), requests);
        EXPECT_FALSE(c.shot_pending());
    }
}

// A ball report the device sends again, every value the same, is that report again however long
// after and whatever came between: it changes nothing, before or after its club report came. It
// asks for no club data and leaves no shot pending. Two swings never report the same values: a
// different report after the club report is another shot, with the club report it asks for.
TEST_F(SessionClient, TheSameBallReportAgainChangesNothing) {
    struct Case {
        const char* name;
        std::chrono::milliseconds again;  // after the first report
        bool after_club;                  // the copy follows the club report, else comes before it
        std::uint8_t tag;                 // the second report's
        std::vector<Bytes> between;       // frames between the two
        std::vector<std::pair<std::uint8_t, bool>> shots;  // ball tag, with club data
    };
    const std::vector<Case> cases{
        {"again 0.1 s after the club report", 110ms, true, 1, {ack(4)}, {{1, true}}},
        {"again 0.9 s after the club report", 910ms, true, 1, {ack(4)}, {{1, true}}},
        {"again before the club report", 300ms, false, 1, {ack(4)}, {{1, true}}},
        {"again 1.05 s after the first, a heartbeat's answer between", 1050ms, true, 1, {ack(4)}, {{1, true}}},
        {"again 1.5 s after the first, nothing between", 1500ms, true, 1, {}, {{1, true}}},
        {"again 1.5 s after the first, before its club report", 1500ms, false, 1, {ack(4)}, {{1, true}}},
        {"again 20 s after the first, states and a battery report between", 20s, true, 1,
         {ack(5), ack(6), Bytes{0x91, 80, 0}, ack(4)}, {{1, true}}},
        {"another 0.5 s after the club report", 510ms, true, 2, {ack(4)}, {{1, true}, {2, true}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto& c = reconnected();
        const client::Instant first = now;
        const auto club = club_frame({{0, 100}, {6, 4000}});
        std::vector<std::pair<std::uint8_t, bool>> shots;
        std::vector<bool> pending;
        const auto read_all = [&] {
            for (int polls = 0; polls < 20 && !script->frames.empty(); ++polls) {
                const auto r = c.poll();
                ASSERT_TRUE(r) << r.error().text();
                if (*r)
                    if (const auto* s = std::get_if<client::event::Shot>(&**r))
                        shots.emplace_back(s->ball.aux_byte, s->club.has_value());
                pending.push_back(c.shot_pending());
            }
        };
        script->frames = {ball_frame(1)};
        script->arrivals = {first};
        if (k.after_club) {
            script->frames.push_back(club);
            script->arrivals.push_back(first + 10ms);
        }
        read_all();
        const auto requests = opcodes().size();
        pending.clear();
        now = first + k.again;
        script->frames.assign(k.between.begin(), k.between.end());
        script->arrivals.assign(k.between.size(), now - 1ms);
        script->frames.push_back(ball_frame(k.tag));
        script->arrivals.push_back(now);
        if (!k.after_club) now = first + std::min(k.again, std::chrono::milliseconds(4900));  // within its club wait
        read_all();
        const bool copy = k.tag == 1;
        const auto written = opcodes();
        EXPECT_EQ(std::count(written.begin() + static_cast<std::ptrdiff_t>(requests), written.end(), 0x87), copy ? 0 : 1)
            << "club requests";
        if (copy && k.after_club) {
            EXPECT_EQ(std::count(pending.begin(), pending.end(), true), 0) << "a shot held pending";
        }
        if (c.shot_pending()) {  // the club report of the one waiting
            script->frames = {club};
            script->arrivals = {now + 10ms};
            read_all();
        }
        EXPECT_EQ(shots, k.shots);
        EXPECT_FALSE(c.shot_pending());
    }
}

// A ball whose club report has not come 5 s after its club request was written is a shot
// without club data then, and the club report that comes after it changes nothing; one that
// comes in time makes the shot whole. The poll that may give it up is due by then.
TEST_F(SessionClient, ABallWhoseClubReportDoesNotComeGoesAloneAfterItsWait) {
    auto& c = connected();
    script->frames = {ball_frame(1)};
    EXPECT_EQ(c.poll().value(), std::nullopt);
    const client::Instant asked = now;
    EXPECT_TRUE(c.shot_pending());
    EXPECT_EQ(c.next_due(), asked + 5s);
    now = asked + 4999ms;
    EXPECT_EQ(c.poll().value(), std::nullopt);
    EXPECT_TRUE(c.shot_pending());
    now = asked + 5s;
    auto r = c.poll();
    ASSERT_TRUE(r && *r);
    const auto alone = std::get<client::event::Shot>(**r);
    EXPECT_EQ(alone.ball.aux_byte, 1);
    EXPECT_FALSE(alone.club);
    EXPECT_FALSE(c.shot_pending());
    script->frames = {club_frame({{0, 100}, {6, 4000}})};
    EXPECT_EQ(c.poll().value(), std::nullopt) << "the late club report is no shot";

    // In time: whole.
    script->frames = {ball_frame(2)};
    EXPECT_EQ(c.poll().value(), std::nullopt);
    now += 4900ms;
    script->frames = {club_frame({{0, 100}, {6, 4000}})};
    r = c.poll();
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE(std::get<client::event::Shot>(**r).club);
}

// What the device's states say of a swing under way: "shot" or "done" after a state that is
// neither begins one, until its ball report; the same states after the ball report (or staying
// across it) begin nothing until a state that is neither came; a state that is neither ends a
// swing that brought no report. Every acknowledgement counts, also one that repeats the state.
TEST_F(SessionClient, AShootingStateBeginsASwingOnlyAfterAStateThatIsNeither) {
    constexpr std::uint8_t ready = 4, shot = 5, done = 6, idle = 1;
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        std::vector<bool> begun;  // after each frame
    };
    const auto ball = ball_frame(1);
    const auto club = club_frame({{0, 100}, {6, 4000}});
    const std::vector<Case> cases{
        {"shot, done, ball, club, ready", {ack(ready), ack(shot), ack(done), ball, club, ack(ready)},
         {false, true, true, false, false, false}},
        {"done stays after the ball", {ack(ready), ack(shot), ball, ack(done), club, ack(done)},
         {false, true, false, false, false, false}},
        {"no state before the ball, done after it", {ack(ready), ball, ack(done), club, ack(shot)},
         {false, false, false, false, false}},
        {"ready again after the ball, then the next swing", {ack(ready), ball, club, ack(ready), ack(shot)},
         {false, false, false, false, true}},
        {"a swing that brings no report", {ack(idle), ack(shot), ack(ready)}, {false, true, false}},
        {"first state is shot", {ack(shot)}, {true}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto& c = reconnected();
        std::vector<bool> begun;
        for (const auto& f : k.frames) {
            script->frames.push_back(f);
            ASSERT_TRUE(c.poll());
            begun.push_back(c.swing_begun());
        }
        EXPECT_EQ(begun, k.begun);
    }
}

TEST_F(SessionClient, CalibrationFollowsTheSelectedClub) {
    auto& c = connected();
    ASSERT_TRUE(c.arm(club::Club::Iron7, true).has_value());
    EXPECT_EQ(script->writes[0], (Bytes{0x00, 0x82, 0x03, 0x07, 0x02, 0x00, 0, 0, 0}));
    EXPECT_EQ(script->writes[1], (Bytes{0x00, 0x81, 0x04, 0x01, 0x11, 0x00, 0, 0, 0}));
    script->frames.push_back(ball_frame());
    script->frames.push_back(club_frame({{0, 100}, {5, -450}}));
    c.poll();
    EXPECT_EQ(std::get<client::event::Shot>(*c.poll().value()).club->impact_vertical_mm, 14.5);

    auto cal = impact::ImpactCalibration::empty();
    cal.set_dot_bottom_to_face_centre_mm(club::Club::Driver, 10.0);
    c.set_impact_calibration(cal);
    ASSERT_TRUE(c.select_club(club::Club::Driver).has_value());
    script->frames.push_back(ball_frame(1));
    script->frames.push_back(club_frame({{0, 100}, {5, 200}}));
    c.poll();
    EXPECT_EQ(std::get<client::event::Shot>(*c.poll().value()).club->impact_vertical_mm, 12.0);
}

TEST_F(SessionClient, FailedClubSelectionKeepsTheClub) {
    auto& c = connected();
    ASSERT_TRUE(c.select_club(club::Club::Iron7).has_value());
    script->write_error = IoError{orvane::io::Kind::NotConnected, "device disconnected"};
    const auto r = c.arm(club::Club::Driver, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "transport: device disconnected");
    EXPECT_EQ(c.club(), club::Club::Iron7);
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x82, 0x82}));  // no arm after the failed select
}

TEST_F(SessionClient, DeviceStatesAndOtherEvents) {
    auto& c = connected();
    using client::event::DeviceState;
    using K = protocol::DeviceState::Kind;
    script->frames = {ack(4), ack(4), Bytes{0x11, 0x03, 0x01, 4}, ack(9), ack(10), Bytes{0x91, 80, 2}, Bytes{0x91, 80, 2},
                      Bytes{0x42}, Bytes{0x71, 0, 0, 0, 0, 0, 0, 1, 2}, Bytes{0x11, 0x06, 1}};
    EXPECT_EQ(std::get<DeviceState>(*c.poll().value()).state.kind, K::Ready);  // the first always reports
    EXPECT_EQ(c.poll().value(), std::nullopt);                                  // identical frame
    EXPECT_EQ(c.poll().value(), std::nullopt);                                  // same state, other bytes
    EXPECT_EQ(std::get<DeviceState>(*c.poll().value()).state.debug(), "Unknown(9)");
    EXPECT_EQ(std::get<DeviceState>(*c.poll().value()).state.debug(), "Unknown(10)");
    EXPECT_EQ(std::get<client::event::Battery>(*c.poll().value()),
              (client::event::Battery{80, protocol::ChargingState::Charging}));
    EXPECT_EQ(c.poll().value(), std::nullopt);  // identical battery frame
    EXPECT_EQ(c.poll().value(), std::nullopt);  // unknown family, dropped
    EXPECT_EQ(std::get<client::event::Clock>(*c.poll().value()).value, 258u);
    EXPECT_EQ(c.poll().value(), std::nullopt);  // opaque
    EXPECT_TRUE(script->writes.empty());
}

TEST_F(SessionClient, UndecodableFramesStillCountAsLife) {
    auto& c = connected();
    for (auto t = 1s; t <= 40s; t += 1s) {
        now = client::Instant{} + t;
        script->frames.push_back(Bytes{0x42, static_cast<std::uint8_t>(t / 1s)});
        ASSERT_TRUE(c.poll().has_value()) << t.count();
    }
}

}  // namespace
