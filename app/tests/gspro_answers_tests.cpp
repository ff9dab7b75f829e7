// Which shots GSPro answered, told by the Open Connect client against a simulated GSPro on a
// simulated clock: one that answers every message, one that answers only shots and one that
// answers nothing, each as fast as it can or lagging behind, while two monitors send shots and
// the readiness changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fmt/format.h>
#include <optional>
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

// GSPro reads each message as it is written and answers in order, `lag` after reading it.
class SimulatedGsPro {
public:
    SimulatedGsPro(Answers answers, std::chrono::milliseconds lag) : answers_(answers), lag_(lag) {}

    void read(const Outgoing& out, Clock::time_point now) {
        const bool shot = out.kind == Outgoing::Kind::Shot;
        if (answers_ == Answers::Nothing || (answers_ == Answers::ShotsOnly && !shot)) {
            if (shot) never_.push_back(ShotRef{"", out.message.shot_number});
            return;
        }
        auto at = std::max(now + lag_, last_);
        last_ = at;
        due_.push_back(Due{at, shot ? std::optional<std::uint32_t>(out.message.shot_number) : std::nullopt});
    }
    // The answers due by `now`, as bytes back to back.
    std::string answers_until(Clock::time_point now) {
        std::string bytes;
        while (!due_.empty() && due_.front().at <= now) {
            bytes += due_.front().shot ? R"({"Code":200,"Message":"Shot received successfully"})"
                                       : R"({"Code":200,"Message":"Heartbeat received"})";
            due_.pop_front();
        }
        return bytes;
    }
    // The shots it has not answered by now: written, read and still waiting, or never to be.
    std::vector<std::uint32_t> unanswered() const {
        std::vector<std::uint32_t> out;
        for (const auto& d : due_)
            if (d.shot) out.push_back(*d.shot);
        for (const auto& s : never_) out.push_back(s.number);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    struct Due {
        Clock::time_point at;
        std::optional<std::uint32_t> shot;
    };
    Answers answers_;
    std::chrono::milliseconds lag_;
    Clock::time_point last_{};
    std::deque<Due> due_;
    std::vector<ShotRef> never_;
};

struct Run {
    std::vector<std::uint32_t> named;  // what the client would name if the link ended now
    std::vector<std::uint32_t> truth;  // what GSPro has not answered
};

// Shots every `shot_gap` from one monitor (numbers from 10001) and every second from another
// (from 1, its numbers shifted so they stay apart), the readiness changing every 2.5 s, for
// `length`; what the client names then.
Run simulate(Answers answers, std::chrono::milliseconds lag, std::chrono::milliseconds shot_gap,
             std::chrono::milliseconds length) {
    const auto start = Clock::time_point{} + 1h;
    Client client(ClientTimings{}, start);
    SimulatedGsPro gspro(answers, lag);
    Run run;
    std::uint32_t fast = 10000, slow = 0;
    bool ready = false;
    for (auto now = start; now <= start + length; now += 10ms) {
        const auto since = now - start;
        if (auto bytes = gspro.answers_until(now); !bytes.empty()) (void)client.receive(bytes, now);
        // Shots start once the first heartbeat is out, as a golfer's would.
        if (since >= 1200ms && since % shot_gap == 0ms)
            gspro.read(client.shot({.shot_number = ++fast}, "openconnect_server.0", now), now);
        if (since >= 1200ms && since % 1000ms == 0ms) gspro.read(client.shot({.shot_number = ++slow}, "mevo.0", now), now);
        const bool flip = since > 0ms && since % 2500ms == 0ms;
        if (flip) ready = !ready;
        if (auto hb = client.heartbeat(ready, flip, now)) gspro.read(*hb, now);
    }
    for (const auto& shot : client.unanswered(start + length)) run.named.push_back(shot.number);
    std::sort(run.named.begin(), run.named.end());
    run.truth = gspro.unanswered();
    return run;
}

// Every shot GSPro has not answered is named; of those it answered, at most the one whose
// answer cannot be told from a heartbeat's.
TEST(GsProAnswers, EveryUnansweredShotIsNamedAndAtMostOneAnsweredOne) {
    const std::chrono::milliseconds lags[] = {0ms, 20ms, 300ms, 1500ms};
    const std::chrono::milliseconds gaps[] = {100ms, 700ms, 5000ms};
    const std::chrono::milliseconds lengths[] = {1500ms, 4s, 6s, 13s, 31s};
    for (const auto answers : {Answers::Every, Answers::ShotsOnly, Answers::Nothing})
        for (const auto lag : lags)
            for (const auto gap : gaps)
                for (const auto length : lengths) {
                    const auto run = simulate(answers, lag, gap, length);
                    const auto what = fmt::format("GSPro answers {}, {} ms behind, a shot every {} ms, ended after {} ms",
                                                  name(answers), lag.count(), gap.count(), length.count());
                    std::vector<std::uint32_t> missed, extra;
                    std::set_difference(run.truth.begin(), run.truth.end(), run.named.begin(), run.named.end(),
                                        std::back_inserter(missed));
                    std::set_difference(run.named.begin(), run.named.end(), run.truth.begin(), run.truth.end(),
                                        std::back_inserter(extra));
                    EXPECT_EQ(missed, std::vector<std::uint32_t>{}) << what;
                    EXPECT_LE(extra.size(), 1u) << what;
                    // A GSPro that answers every message as fast as it can shows it at its first
                    // answer: nothing it answered is named.
                    if (answers == Answers::Every && lag <= 20ms) {
                        EXPECT_EQ(extra, std::vector<std::uint32_t>{}) << what;
                    }
                }
}

// Once GSPro has shown whether it answers heartbeats, they go as they always did: on a change of
// readiness at once, and every period. One that answers nothing gets one held until it and the
// last shot are `hold` old.
TEST(GsProAnswers, HeartbeatsWaitOnlyUntilGsProShowsWhetherItAnswersThem) {
    const struct {
        Answers answers;
        std::vector<Clock::duration> sent;
    } cases[] = {
        // The first after 1 s. A GSPro that answers only shots shows it by a quiet spell after
        // its answer to the shot at 3 s, and the heartbeat due at 11 s is not held.
        {Answers::Every, {1s, 11s, 20s, 30s, 40s}},
        {Answers::ShotsOnly, {1s, 11s, 20s, 30s, 40s}},
        // Due at 11 s; the shot at 15 s holds it to 25 s.
        {Answers::Nothing, {1s, 25s}},
    };
    for (const auto& [answers, expected] : cases) {
        const auto start = Clock::time_point{} + 1h;
        Client client(ClientTimings{}, start);
        SimulatedGsPro gspro(answers, 200ms);
        std::vector<Clock::duration> sent;
        for (auto now = start; now <= start + 40s; now += 10ms) {
            if (auto bytes = gspro.answers_until(now); !bytes.empty()) (void)client.receive(bytes, now);
            const auto since = now - start;
            // The readiness changes once at 20 s; a shot at 3 s and at 15 s.
            if (since == 3s || since == 15s) gspro.read(client.shot({.shot_number = 1}, "mevo.0", now), now);
            if (auto hb = client.heartbeat(since >= 20s, since == 20s, now)) {
                gspro.read(*hb, now);
                sent.push_back(since);
            }
        }
        EXPECT_EQ(sent, expected) << name(answers);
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
