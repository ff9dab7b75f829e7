// Which shots GSPro answered, told by the Open Connect client against a simulated GSPro on a
// simulated clock: one that answers every message, one that answers only shots and one that
// answers nothing, each as fast as it can or lagging behind, while two monitors send shots and
// the readiness changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <fmt/format.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/src/open_connect/client.hpp"

namespace {

using namespace std::chrono_literals;
using wrenfold::open_connect::AnswerLedger;
using wrenfold::open_connect::Client;
using wrenfold::open_connect::ClientTimings;
using wrenfold::open_connect::LedgerSettings;
using wrenfold::open_connect::Outgoing;
using wrenfold::open_connect::ShotRef;
using Clock = std::chrono::steady_clock;

enum class Answers { Every, ShotsOnly, Nothing };

std::string_view name(Answers a) {
    switch (a) {
        case Answers::Every: return "every message";
        case Answers::ShotsOnly: return "shots only";
        case Answers::Nothing: return "nothing";
    }
    return "";
}

// GSPro reads each message as it is written and answers in order, `lag` (and up to `spread`
// more) after reading it. It may also send one answer that answers nothing, or answer one shot
// twice.
class SimulatedGsPro {
public:
    SimulatedGsPro(Answers answers, std::chrono::milliseconds lag, std::chrono::milliseconds spread = 0ms,
                   unsigned seed = 1)
        : answers_(answers), lag_(lag), spread_(spread), random_(seed) {}

    void read(const Outgoing& out, Clock::time_point now) {
        const bool shot = out.kind == Outgoing::Kind::Shot;
        if (answers_ == Answers::Nothing || (answers_ == Answers::ShotsOnly && !shot)) {
            if (shot) never_.push_back(out.message.shot_number);
            return;
        }
        const auto number = shot ? std::optional<std::uint32_t>(out.message.shot_number) : std::nullopt;
        auto lag = lag_;
        if (spread_ > 0ms) lag += std::chrono::milliseconds(random_() % spread_.count());
        answer_at(now + lag, number);
        if (number && number == twice_) answer_at(now + lag, std::nullopt);
    }
    // One answer more, at `at`, that answers nothing.
    void stray_at(Clock::time_point at) { stray_ = at; }
    // The shot numbered `number` is answered twice.
    void answer_twice(std::uint32_t number) { twice_ = number; }

    // The answers due by `now`, as bytes back to back.
    std::string answers_until(Clock::time_point now) {
        std::string bytes;
        if (stray_ && *stray_ <= now) {
            bytes += R"({"Code":200,"Message":"Shot received successfully"})";
            stray_.reset();
        }
        while (!due_.empty() && due_.front().at <= now) {
            bytes += due_.front().shot ? R"({"Code":200,"Message":"Shot received successfully"})"
                                       : R"({"Code":200,"Message":"Heartbeat received"})";
            due_.pop_front();
        }
        return bytes;
    }
    // The shots it has not answered by now: written, read and still waiting, or never to be.
    std::vector<std::uint32_t> unanswered() const {
        std::vector<std::uint32_t> out = never_;
        for (const auto& d : due_)
            if (d.shot) out.push_back(*d.shot);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    struct Due {
        Clock::time_point at;
        std::optional<std::uint32_t> shot;
    };
    void answer_at(Clock::time_point at, std::optional<std::uint32_t> shot) {
        at = std::max(at, last_);
        last_ = at;
        due_.push_back(Due{at, shot});
    }

    Answers answers_;
    std::chrono::milliseconds lag_, spread_;
    std::minstd_rand random_;
    Clock::time_point last_{};
    std::deque<Due> due_;
    std::vector<std::uint32_t> never_;
    std::optional<std::uint32_t> twice_;
    std::optional<Clock::time_point> stray_;
};

// How the readiness goes: true throughout, changing every 2.5 s, or as a monitor's does, false
// at each shot (or at its trigger, 0.7 s before) and true again 1 s after it.
enum class Readiness { Steady, Every2500, WithShots, FromTrigger };

// How a session goes: one monitor's shots every `gap` and up to `gap_spread` more (numbers
// from 10001), another's every second when `second_monitor` (from 1).
struct Session {
    Answers answers = Answers::Every;
    std::chrono::milliseconds lag{0};
    std::chrono::milliseconds gap{5000};
    bool second_monitor = false;
    Readiness readiness = Readiness::WithShots;
    std::chrono::milliseconds length{30s};
    std::optional<std::chrono::milliseconds> stray;  // when GSPro sends an answer to nothing
    std::optional<std::uint32_t> twice;              // the shot it answers twice
    std::chrono::milliseconds gap_spread{0}, lag_spread{0};
    unsigned seed = 1;

    std::string describe() const {
        return fmt::format(
            "GSPro answers {} {}+{} ms behind, a shot every {}+{} ms{}, readiness {}, ended after {} ms{}{}, seed {}",
            name(answers), lag.count(), lag_spread.count(), gap.count(), gap_spread.count(),
            second_monitor ? " and every second" : "", static_cast<int>(readiness), length.count(),
            stray ? fmt::format(", an answer to nothing at {} ms", stray->count()) : "",
            twice ? fmt::format(", shot #{} answered twice", *twice) : "", seed);
    }
};

struct Run {
    std::vector<std::uint32_t> named;  // what the client would name if the link ended now
    std::vector<std::uint32_t> truth;  // what GSPro has not answered
    std::size_t in_doubt = 0;          // heartbeats whose answers the client could not tell yet
    std::size_t given_up = 0;          // shots given up beyond the bound of those awaiting answers
};

Run simulate(const Session& session) {
    const auto start = Clock::time_point{} + 1h;
    Client client(ClientTimings{}, start);
    SimulatedGsPro gspro(session.answers, session.lag, session.lag_spread, session.seed);
    if (session.stray) gspro.stray_at(start + *session.stray);
    if (session.twice) gspro.answer_twice(10000 + *session.twice);
    std::minstd_rand random(session.seed);
    Run run;
    std::uint32_t fast = 10000, slow = 0;
    bool ready = false;
    // Shots start once the first heartbeat is out, as a golfer's would.
    auto next_shot = 1200ms;
    std::optional<std::chrono::milliseconds> ready_again;
    for (auto now = start; now <= start + session.length; now += 10ms) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
        if (auto bytes = gspro.answers_until(now); !bytes.empty()) (void)client.receive(bytes, now);
        run.given_up += client.take_given_up().size();
        bool changed = false;
        const auto change = [&](bool to) {
            changed = changed || ready != to;
            ready = to;
        };
        if (session.readiness == Readiness::FromTrigger && since == next_shot - 700ms) change(false);
        if (since == next_shot) {
            gspro.read(client.shot({.shot_number = ++fast}, "openconnect_server.0", now), now);
            next_shot += session.gap;
            if (session.gap_spread > 0ms)
                next_shot += std::chrono::milliseconds(random() % session.gap_spread.count() / 10 * 10);
            if (session.readiness == Readiness::WithShots || session.readiness == Readiness::FromTrigger) {
                change(false);
                ready_again = since + 1000ms;
            }
        }
        if (session.second_monitor && since >= 1200ms && since % 1000ms == 0ms)
            gspro.read(client.shot({.shot_number = ++slow}, "mevo.0", now), now);
        if (session.readiness == Readiness::Every2500) {
            if (since > 0ms && since % 2500ms == 0ms) change(!ready);
        } else if (since == 500ms || since == ready_again) {
            change(true);
        }
        if (auto hb = client.heartbeat(ready, changed, now)) gspro.read(*hb, now);
    }
    const auto end = start + session.length;
    for (const auto& shot : client.unanswered(end)) run.named.push_back(shot.number);
    std::sort(run.named.begin(), run.named.end());
    run.truth = gspro.unanswered();
    run.in_doubt = client.ledger().heartbeats_in_doubt();
    run.given_up += client.take_given_up().size();
    return run;
}

// The shots GSPro has not answered that the client would not name, and those it would name
// that GSPro answered.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> compare(const Run& run) {
    std::vector<std::uint32_t> missed, extra;
    std::set_difference(run.truth.begin(), run.truth.end(), run.named.begin(), run.named.end(),
                        std::back_inserter(missed));
    std::set_difference(run.named.begin(), run.named.end(), run.truth.begin(), run.truth.end(),
                        std::back_inserter(extra));
    return {missed, extra};
}

// Every shot GSPro has not answered is named, however it answers and however fast the shots
// come; of those it answered, at most one for each heartbeat whose answer it cannot tell yet,
// and none when GSPro answers every message as fast as it can.
TEST(GsProAnswers, EveryUnansweredShotIsNamedAndAnsweredOnesOnlyForHeartbeatsInDoubt) {
    const std::chrono::milliseconds lags[] = {0ms, 20ms, 300ms, 1500ms};
    const std::chrono::milliseconds gaps[] = {100ms, 700ms, 2000ms, 5000ms};
    const std::chrono::milliseconds lengths[] = {1500ms, 4s, 6s, 13s, 31s};
    for (const auto answers : {Answers::Every, Answers::ShotsOnly, Answers::Nothing})
        for (const auto lag : lags)
            for (const auto gap : gaps)
                for (const auto length : lengths)
                    for (const bool second_monitor : {false, true}) {
                        const Session session{answers, lag, gap, second_monitor,
                                              second_monitor ? Readiness::Every2500 : Readiness::WithShots, length};
                        const auto run = simulate(session);
                        const auto [missed, extra] = compare(run);
                        EXPECT_EQ(missed, std::vector<std::uint32_t>{}) << session.describe();
                        EXPECT_LE(extra.size(), run.in_doubt) << session.describe();
                        if (answers == Answers::Every && lag <= 20ms) {
                            EXPECT_EQ(extra, std::vector<std::uint32_t>{}) << session.describe();
                        }
                    }
}

// The same with shots and answers at uneven times, GSPro as slow as 3.5 s, and a monitor whose
// readiness drops at the trigger, before its shot is written.
TEST(GsProAnswers, UnevenSessionsNameEveryUnansweredShot) {
    std::minstd_rand random(7);
    const std::chrono::milliseconds lags[] = {0ms, 20ms, 300ms, 1500ms, 3500ms};
    const std::chrono::milliseconds spreads[] = {0ms, 50ms, 300ms};
    const std::chrono::milliseconds gaps[] = {100ms, 400ms, 2000ms, 4000ms};
    for (int i = 0; i < 400; ++i) {
        Session session;
        session.answers = std::array{Answers::Every, Answers::ShotsOnly, Answers::Nothing}[random() % 3];
        session.lag = lags[random() % 5];
        session.lag_spread = spreads[random() % 3];
        session.gap = gaps[random() % 4];
        session.gap_spread = random() % 2 ? 2600ms : 100ms;
        session.readiness = std::array{Readiness::Every2500, Readiness::WithShots, Readiness::FromTrigger}[random() % 3];
        session.length = std::chrono::milliseconds(2000 + random() % 50000);
        session.seed = static_cast<unsigned>(random());
        const auto run = simulate(session);
        const auto [missed, extra] = compare(run);
        EXPECT_EQ(missed, std::vector<std::uint32_t>{}) << session.describe();
        EXPECT_LE(extra.size(), run.in_doubt) << session.describe();
    }
}

// A long flood of shots while GSPro answers 1.5 s behind: the shots it answered are never given
// up for those that wait, whether or not the heartbeats among them can be told.
TEST(GsProAnswers, ALongFloodGivesUpNoAnsweredShot) {
    for (const auto answers : {Answers::Every, Answers::ShotsOnly}) {
        const Session session{answers, 1500ms, 100ms, true, Readiness::Every2500, 320s};
        const auto run = simulate(session);
        const auto [missed, extra] = compare(run);
        EXPECT_EQ(run.given_up, 0u) << session.describe();
        EXPECT_EQ(missed, std::vector<std::uint32_t>{}) << session.describe();
        EXPECT_LE(extra.size(), run.in_doubt) << session.describe();
    }
}

// At a golfer's pace (a shot every 5 s or slower, answered within 1.5 s) the link can tell
// each heartbeat apart before the next shot: at most one answered shot is named whenever it ends.
// So too when GSPro answers shots only, a shot every 2 or 4 s at once, and sends one answer
// to nothing or answers one shot twice: what follows undoes what that suggested.
TEST(GsProAnswers, AtAGolfersPaceAtMostOneAnsweredShotIsNamed) {
    std::vector<Session> sessions;
    for (const auto answers : {Answers::Every, Answers::ShotsOnly, Answers::Nothing})
        for (const auto lag : {0ms, 300ms, 1500ms})
            for (const auto gap : {5000ms, 9000ms})
                for (const auto readiness : {Readiness::Steady, Readiness::WithShots, Readiness::FromTrigger})
                    for (std::chrono::milliseconds length = 1s; length <= 40s; length += 1700ms)
                        sessions.push_back(Session{answers, lag, gap, false, readiness, length});
    for (const auto gap : {2000ms, 4000ms})
        for (const auto readiness : {Readiness::Steady, Readiness::WithShots})
            for (std::chrono::milliseconds length = 10s; length <= 65s; length += 2300ms) {
                const auto shot_gaps = (length - 1200ms) / gap;
                for (const auto lag : {0ms, 20ms}) {
                    // At all sorts of moments between two shots.
                    sessions.push_back(Session{Answers::ShotsOnly, lag, gap, false, readiness, length,
                                               1200ms + gap * (shot_gaps / 2) + 500ms + length % gap / 3});
                    sessions.push_back(Session{Answers::ShotsOnly, lag, gap, false, readiness, length, std::nullopt,
                                               static_cast<std::uint32_t>(1 + shot_gaps / 3)});
                }
            }
    for (const auto& session : sessions) {
        const auto run = simulate(session);
        const auto [missed, extra] = compare(run);
        EXPECT_EQ(missed, std::vector<std::uint32_t>{}) << session.describe();
        EXPECT_LE(extra.size(), 1u) << session.describe();
    }
}

// Heartbeats go as they always did, whatever GSPro answers: the first 1 s after connecting,
// on a change of readiness at once, and otherwise every period.
TEST(GsProAnswers, HeartbeatsGoOnTimeWhateverGsProAnswers) {
    for (const auto answers : {Answers::Every, Answers::ShotsOnly, Answers::Nothing})
        for (const auto lag : {0ms, 1500ms}) {
            const auto start = Clock::time_point{} + 1h;
            Client client(ClientTimings{}, start);
            SimulatedGsPro gspro(answers, lag);
            std::vector<Clock::duration> sent;
            for (auto now = start; now <= start + 40s; now += 10ms) {
                if (auto bytes = gspro.answers_until(now); !bytes.empty()) (void)client.receive(bytes, now);
                const auto since = now - start;
                // Shots every 0.4 s from 3 s to 15 s; the readiness changes at 5, 5.5 and 20 s.
                if (since >= 3s && since <= 15s && since % 400ms == 0ms)
                    gspro.read(client.shot({.shot_number = 1}, "mevo.0", now), now);
                const bool ready = since >= 20s || (since >= 5s && since < 5500ms);
                const bool changed = since == 5s || since == 5500ms || since == 20s;
                if (auto hb = client.heartbeat(ready, changed, now)) {
                    gspro.read(*hb, now);
                    sent.push_back(since);
                }
            }
            EXPECT_EQ(sent, (std::vector<Clock::duration>{1s, 5s, 5500ms, 15500ms, 20s, 30s, 40s}))
                << name(answers) << ", " << lag.count() << " ms behind";
        }
}

// A long session keeps only the shots that wait for their answers, and a GSPro that answers
// nothing has the oldest given up beyond the bound, named rather than kept.
TEST(GsProAnswers, TheListOfShotsAwaitingAnswersStaysBounded) {
    const auto start = Clock::time_point{} + 1h;
    LedgerSettings settings;
    settings.max_open = 8;
    AnswerLedger ledger(settings);
    auto now = start;
    for (std::uint32_t n = 1; n <= 10'000; ++n) {
        ledger.wrote_shot(ShotRef{"mevo.0", n}, now);
        if (n % 3 == 0) ledger.wrote_heartbeat(now);
        ledger.answered(now + 1s);  // a GSPro that answers each shot, not the heartbeats
        now += 20s;
    }
    EXPECT_LE(ledger.unanswered(now).size(), 2u);
    EXPECT_EQ(ledger.heartbeats(), AnswerLedger::Heartbeats::Unanswered);
    EXPECT_TRUE(ledger.take_given_up().empty());

    AnswerLedger silent(settings);
    for (std::uint32_t n = 1; n <= 20; ++n) silent.wrote_shot(ShotRef{"mevo.0", n}, start);
    const auto given_up = silent.take_given_up();
    ASSERT_EQ(given_up.size(), 12u);
    EXPECT_EQ(given_up.front(), (ShotRef{"mevo.0", 1}));
    EXPECT_EQ(given_up.back(), (ShotRef{"mevo.0", 12}));
    EXPECT_EQ(silent.unanswered(start).size(), 8u);
}

// Answers that answer nothing: a player message, and one with nothing written before it, which
// must not answer the next shot in advance.
TEST(GsProAnswers, AnswersWithNothingToAnswerAnswerNoLaterShot) {
    const auto start = Clock::time_point{} + 1h;
    Client client(ClientTimings{}, start);
    (void)client.receive(R"({"Code":200,"Message":"Welcome"})", start);
    (void)client.shot({.shot_number = 4}, "mevo.0", start);
    (void)client.receive(R"({"Code":201,"Message":"Player","Player":{"Club":"DR"}})", start);
    EXPECT_EQ(client.unanswered(start), (std::vector<ShotRef>{{"mevo.0", 4}}));
    (void)client.receive(R"({"Code":501,"Message":"Failed"})", start);  // a failure answers it too
    EXPECT_TRUE(client.all_answered(start));
}

}  // namespace
