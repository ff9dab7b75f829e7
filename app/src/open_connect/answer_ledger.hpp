#pragma once
// Which of the shots written on one connection the simulator has answered.
//
// The simulator answers, in order, each message it reads; whether it answers heartbeats too is
// its own choice, and an answer does not say what it answers. So the ledger counts: with
// heartbeats answered, the n-th answer is the n-th message's; without, the n-th shot's. Until
// the simulator shows which it does, a shot counts as answered only when both readings agree,
// and at most one heartbeat is left for the readings to disagree about: a shot answered then
// may still be named, never one unanswered missed. The simulator shows it answers heartbeats by
// an answer no shot can account for, and that it does not by answering every shot while one
// more answer stays away for a quiet spell. A heartbeat held meanwhile goes anyway once no shot
// has been written for a while: shots that keep coming keep the connection busy enough.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace wrenfold::open_connect {

// A shot by the id of the monitor it came from and its number (each monitor numbers its own).
struct ShotRef {
    std::string monitor;
    std::uint32_t number = 0;
    friend bool operator==(const ShotRef&, const ShotRef&) = default;
};

struct LedgerSettings {
    // With every shot answered and one answer more awaited (a heartbeat's), this long without
    // a write or an answer shows that heartbeats go unanswered. Well above the simulator's lag
    // on a busy computer, so a late answer is not taken for none.
    std::chrono::milliseconds quiet{3000};
    // A heartbeat that waits for the simulator to show whether it answers heartbeats goes out
    // anyway once it and the last shot are this old.
    std::chrono::milliseconds hold{10000};
    // Shots awaiting their answers, at most: beyond it the oldest is given up as unanswered.
    std::size_t max_open = 1024;
};

class AnswerLedger {
public:
    using Clock = std::chrono::steady_clock;
    enum class Heartbeats { Unknown, Answered, Unanswered };

    explicit AnswerLedger(LedgerSettings settings = {}) : settings_(settings) {}

    void wrote_shot(ShotRef shot, Clock::time_point now);
    void wrote_heartbeat(Clock::time_point now);
    // One answer came (a player message answers nothing and is not one).
    void answered(Clock::time_point now);

    // Whether a heartbeat due since `since` may go out now: it waits while another one leaves
    // the answers in doubt, up to the hold.
    bool heartbeat_may_go(Clock::time_point since, Clock::time_point now);
    // When a heartbeat held since `since` may go at the latest, if nothing comes meanwhile.
    Clock::time_point heartbeat_release(Clock::time_point since) const;

    // The shots written and not (yet) answered, oldest first.
    std::vector<ShotRef> unanswered(Clock::time_point now);
    bool all_answered(Clock::time_point now);
    // Shots given up beyond `max_open` since the last call.
    std::vector<ShotRef> take_given_up();

    Heartbeats heartbeats() const { return heartbeats_; }

private:
    struct Open {
        ShotRef shot;
        std::uint64_t message;  // among all messages written, from 1
        std::uint64_t ordinal;  // among the shots written, from 1
    };
    bool is_answered(const Open& open) const;
    // Learns from the quiet what `now` shows, then drops the shots answered.
    void settle(Clock::time_point now);
    void trim();

    LedgerSettings settings_;
    Heartbeats heartbeats_ = Heartbeats::Unknown;
    std::uint64_t messages_ = 0;
    std::uint64_t shots_ = 0;
    std::uint64_t answers_ = 0;
    bool heartbeat_unsettled_ = false;  // one was written while it was unknown
    Clock::time_point last_activity_{};
    Clock::time_point last_shot_{};
    std::deque<Open> open_;
    std::vector<ShotRef> given_up_;
};

}  // namespace wrenfold::open_connect
