#pragma once
// Which of the shots written on one connection the simulator has answered.
//
// The simulator answers, in order, each message it reads; whether it answers heartbeats too is
// its own choice, and an answer does not say what it answers. So the ledger counts, and keeps
// each heartbeat in doubt until the answers show whether it was answered:
// - an answer more than the shots after it could take says it was (a stray answer says the
//   same, and costs at most a shot named that was answered; one far later than the simulator
//   answers, once it has shown that it skips heartbeats, is taken for a stray);
// - it was not when the first three answers after it each came right after the shot it would
//   then answer was written, well after what it would otherwise answer: a simulator that
//   answers heartbeats would have had to answer three times just as a shot came (not taken
//   once the last heartbeat told was answered);
// - it was not when every shot after it is answered (if it was not) and the message that would
//   be next had it been answered waits well past the longest the simulator took lately.
// Meanwhile the heartbeats in doubt are read as the last one settled was, and as answered
// before any was: a shot answered may be named then, never one unanswered missed.

#include <array>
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
    // An answer this soon after a shot was written may be that shot's...
    std::chrono::milliseconds prompt{100};
    // ...when what it answers otherwise was written this much earlier. A simulator that
    // answers faster than this is never taken for one that skips heartbeats.
    std::chrono::milliseconds apart{300};
    // A heartbeat counts as unanswered once the message next in line, had it been answered, has
    // waited this much longer than the longest the simulator took lately to answer, and this
    // long since its last answer...
    std::chrono::milliseconds margin{1000};
    // ...and, with no answer to go by (none yet since the heartbeats were last read otherwise),
    // this long.
    std::chrono::milliseconds first_patience{10000};
    // Shots awaiting their answers, at most: beyond it the oldest is given up as unanswered.
    // Heartbeats in doubt are bounded alike, the oldest then read as answered.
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

    // The shots written and not (yet) answered, oldest first.
    std::vector<ShotRef> unanswered(Clock::time_point now);
    bool all_answered(Clock::time_point now) { return unanswered(now).empty(); }
    // Shots given up beyond `max_open` since the last call.
    std::vector<ShotRef> take_given_up();

    // What the last heartbeat settled showed.
    Heartbeats heartbeats() const { return heartbeats_; }
    // Heartbeats whose answer is still in doubt.
    std::size_t heartbeats_in_doubt() const { return in_doubt_; }

private:
    struct Entry {
        std::uint64_t message;  // among all messages written, from 1
        bool heartbeat;
        ShotRef shot;
        Clock::time_point written;
    };
    // The answer that answers `message` if every heartbeat in doubt was answered.
    std::uint64_t position(const Entry& entry) const { return entry.message - skipped_; }
    // Settles the shots answered and the heartbeats the answers and `now` decide, in order.
    void settle(Clock::time_point now);
    // Settles the front entry if it can; false when it waits.
    bool settle_front(Clock::time_point now);
    // Forgets the shots answered behind a heartbeat in doubt, past the first `kKept` entries.
    void drop_answered();
    static constexpr std::size_t kKept = 8;
    // Whether the heartbeat at the front went unanswered, by what the answers after it show or
    // by the wait until `now`.
    bool answers_follow_shots(const Entry& front);
    bool went_unanswered(Clock::time_point now) const;
    // Whether the answer that counts for the heartbeat at the front is more likely a stray one.
    bool looks_stray(const Entry& front) const;
    Clock::duration longest_lag() const;  // of those recorded, at least one
    // The message the last answer answers as the heartbeats are read (see unanswered()).
    const Entry* answered_message() const;
    // The entry pending for `message`, if it is there.
    const Entry* find(std::uint64_t message) const;
    void learn(Heartbeats heartbeats);
    void record_lag(Clock::duration lag);

    LedgerSettings settings_;
    Heartbeats heartbeats_ = Heartbeats::Unknown;
    std::uint64_t messages_ = 0;
    std::uint64_t answers_ = 0;  // counted: never more than could be answered when it came
    std::uint64_t skipped_ = 0;  // heartbeats found unanswered
    std::size_t in_doubt_ = 0;   // heartbeats among `pending_`
    std::size_t open_ = 0;       // shots among `pending_`
    Clock::time_point last_answer_{};
    std::deque<Entry> pending_;  // shots not answered and heartbeats in doubt, oldest first
    std::vector<ShotRef> given_up_;
    // The latest answers' lags, a ring.
    std::array<Clock::duration, 8> lags_{};
    std::size_t lag_count_ = 0;
    std::array<Clock::time_point, 8> answered_at_{};  // the latest answers' times, by number
};

}  // namespace wrenfold::open_connect
