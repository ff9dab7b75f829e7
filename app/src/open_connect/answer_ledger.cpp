#include "app/src/open_connect/answer_ledger.hpp"

#include <algorithm>
#include <utility>

namespace wrenfold::open_connect {

void AnswerLedger::wrote_shot(ShotRef shot, Clock::time_point now) {
    settle(now);
    pending_.push_back(Entry{++messages_, false, std::move(shot), now});
    if (++open_ <= settings_.max_open) return;
    // The oldest still waiting for its answer, however the heartbeats are read.
    auto oldest = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Entry& e) { return !e.heartbeat && position(e) > answers_; });
    if (oldest == pending_.end())
        oldest = std::find_if(pending_.begin(), pending_.end(), [](const Entry& e) { return !e.heartbeat; });
    given_up_.push_back(std::move(oldest->shot));
    pending_.erase(oldest);
    --open_;
}

void AnswerLedger::wrote_heartbeat(Clock::time_point now) {
    settle(now);
    pending_.push_back(Entry{++messages_, true, {}, now});
    if (++in_doubt_ <= settings_.max_open) return;
    // Read as answered from now on: the shots after it then wait for one answer more.
    pending_.erase(std::find_if(pending_.begin(), pending_.end(), [](const Entry& e) { return e.heartbeat; }));
    --in_doubt_;
}

void AnswerLedger::answered(Clock::time_point now) {
    settle(now);
    // An answer with nothing written to answer answers nothing later written either.
    if (answers_ >= messages_ - skipped_) return;
    answered_at_[++answers_ % answered_at_.size()] = now;
    if (const auto* answers = answered_message()) record_lag(now - answers->written);
    last_answer_ = now;
    settle(now);
}

void AnswerLedger::settle(Clock::time_point now) {
    while (!pending_.empty() && settle_front(now)) {
    }
    drop_answered();
}

bool AnswerLedger::settle_front(Clock::time_point now) {
    const Entry& front = pending_.front();
    if (!front.heartbeat) {
        if (position(front) > answers_) return false;
        pending_.pop_front();
        --open_;
        return true;
    }
    const auto at = position(front);
    if (answers_ + 1 < at) return false;  // shots given up before it still wait for answers
    const auto beyond = answers_ + 1 - at;
    // Had it gone unanswered, the answers beyond those before it would answer the shots after
    // it (every message after it but the heartbeats in doubt).
    const auto takers = (messages_ - front.message) - (in_doubt_ - 1);
    if (beyond > takers) {
        if (!looks_stray(front)) learn(Heartbeats::Answered);
    } else if (answers_follow_shots(front) || (beyond == takers && went_unanswered(now))) {
        learn(Heartbeats::Unanswered);
        ++skipped_;
    } else {
        return false;
    }
    pending_.pop_front();
    --in_doubt_;
    return true;
}

void AnswerLedger::drop_answered() {
    // Behind a heartbeat in doubt, a shot answered however the heartbeats are read waits for
    // nothing; only the first few after it are kept, for telling the heartbeat by.
    if (pending_.size() <= kKept) return;
    const auto answered = [&](const Entry& e) { return !e.heartbeat && position(e) <= answers_; };
    const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(kKept);
    const auto gone = std::remove_if(from, pending_.end(), answered);
    open_ -= static_cast<std::size_t>(pending_.end() - gone);
    pending_.erase(gone, pending_.end());
}

const AnswerLedger::Entry* AnswerLedger::answered_message() const {
    // Read as answering the oldest message it could, its lag is never less than the true one.
    if (heartbeats_ != Heartbeats::Unanswered) return find(answers_ + skipped_);
    // Once heartbeats went unanswered, that is how they are read.
    std::uint64_t in_doubt_before = 0;
    for (const auto& entry : pending_) {
        if (entry.heartbeat) ++in_doubt_before;
        else if (position(entry) - in_doubt_before == answers_) return &entry;
    }
    return nullptr;
}

const AnswerLedger::Entry* AnswerLedger::find(std::uint64_t message) const {
    const auto it = std::lower_bound(pending_.begin(), pending_.end(), message,
                                     [](const Entry& e, std::uint64_t m) { return e.message < m; });
    return it == pending_.end() || it->message != message ? nullptr : &*it;
}

bool AnswerLedger::answers_follow_shots(const Entry& front) {
    // Once a heartbeat was answered, answers that come just after shots are more likely a
    // slow simulator's falling in step with them.
    if (heartbeats_ == Heartbeats::Answered) return false;
    constexpr std::size_t kAnswers = 3;
    const auto first = position(front);  // the number of the answer that would be its own
    if (answers_ + 1 - first < kAnswers || answers_ + 1 - first > answered_at_.size()) return false;
    // Had it gone unanswered, the answers would be the first shots' after it; had it been
    // answered, its own and the next messages'. Nothing after it may be missing (a shot given
    // up), or the answers would be counted against other messages.
    std::array<const Entry*, kAnswers> shots{};
    std::size_t found = 0;
    std::uint64_t expected = front.message;
    for (auto it = pending_.begin(); it != pending_.end() && found < kAnswers; ++it, ++expected) {
        if (it->message != expected) return false;
        if (!it->heartbeat) shots[found++] = &*it;
    }
    if (found < kAnswers) return false;
    for (std::size_t i = 0; i < kAnswers; ++i) {
        const auto lag = answered_at_[(first + i) % answered_at_.size()] - shots[i]->written;
        if (lag < Clock::duration::zero() || lag > settings_.prompt ||
            shots[i]->written - pending_[i].written < settings_.apart)
            return false;
    }
    return true;
}

bool AnswerLedger::looks_stray(const Entry& front) const {
    // A simulator that has shown it skips heartbeats, answering one far later than it answers:
    // more likely an answer to nothing. Counted for the heartbeat all the same, it answers no
    // shot after it.
    if (heartbeats_ != Heartbeats::Unanswered || lag_count_ == 0) return false;
    const auto number = position(front);
    if (answers_ - number >= answered_at_.size()) return false;
    const auto lag = answered_at_[number % answered_at_.size()] - front.written;
    return lag > 2 * longest_lag() + settings_.prompt;
}

AnswerLedger::Clock::duration AnswerLedger::longest_lag() const {
    const auto n = std::min(lag_count_, lags_.size());
    return *std::max_element(lags_.begin(), lags_.begin() + static_cast<std::ptrdiff_t>(n));
}

bool AnswerLedger::went_unanswered(Clock::time_point now) const {
    // Had the heartbeats been answered, this message would be the next to be (the heartbeat
    // itself when nothing follows).
    const auto* next = find(answers_ + 1 + skipped_);
    if (!next) return false;  // given up: nothing to tell by
    if (lag_count_ == 0) return now - next->written >= settings_.first_patience;  // nothing to go by
    return now - next->written >= longest_lag() + settings_.margin &&
           now - std::max(next->written, last_answer_) >= settings_.margin;
}

void AnswerLedger::learn(Heartbeats heartbeats) {
    // The lags were read as the heartbeats were: read otherwise now, they tell nothing.
    if (heartbeats != heartbeats_) lag_count_ = 0;
    heartbeats_ = heartbeats;
}

void AnswerLedger::record_lag(Clock::duration lag) { lags_[lag_count_++ % lags_.size()] = lag; }

std::vector<ShotRef> AnswerLedger::unanswered(Clock::time_point now) {
    settle(now);
    // Heartbeats still in doubt are read as the last one settled was, and as answered before
    // any was: then every shot after them waits for one answer more.
    const bool skip = heartbeats_ == Heartbeats::Unanswered;
    std::vector<ShotRef> out;
    std::uint64_t in_doubt_before = 0;
    for (const auto& entry : pending_) {
        if (entry.heartbeat) {
            ++in_doubt_before;
        } else if (position(entry) - (skip ? in_doubt_before : 0) > answers_) {
            out.push_back(entry.shot);
        }
    }
    return out;
}

std::vector<ShotRef> AnswerLedger::take_given_up() { return std::exchange(given_up_, {}); }

}  // namespace wrenfold::open_connect
