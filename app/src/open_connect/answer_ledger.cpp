#include "app/src/open_connect/answer_ledger.hpp"

#include <algorithm>
#include <utility>

namespace wrenfold::open_connect {

void AnswerLedger::wrote_shot(ShotRef shot, Clock::time_point now) {
    settle(now);
    open_.push_back(Open{std::move(shot), ++messages_, ++shots_});
    last_activity_ = last_shot_ = now;
    if (open_.size() > settings_.max_open) {
        given_up_.push_back(std::move(open_.front().shot));
        open_.pop_front();
    }
}

void AnswerLedger::wrote_heartbeat(Clock::time_point now) {
    settle(now);
    ++messages_;
    if (heartbeats_ == Heartbeats::Unknown) heartbeat_unsettled_ = true;
    last_activity_ = now;
}

void AnswerLedger::answered(Clock::time_point now) {
    // An answer with nothing written to answer answers nothing later written either.
    settle(now);
    if (answers_ >= messages_) return;
    ++answers_;
    last_activity_ = now;
    // More answers than shots: heartbeats are answered. This also undoes a quiet spell taken
    // for unanswered heartbeats that was only a slow answer.
    if (answers_ > shots_) heartbeats_ = Heartbeats::Answered;
    trim();
}

bool AnswerLedger::is_answered(const Open& open) const {
    return (heartbeats_ == Heartbeats::Unanswered ? open.ordinal : open.message) <= answers_;
}

void AnswerLedger::settle(Clock::time_point now) {
    if (heartbeats_ == Heartbeats::Unknown && answers_ == shots_ && answers_ < messages_ &&
        now - last_activity_ >= settings_.quiet)
        heartbeats_ = Heartbeats::Unanswered;
    trim();
}

void AnswerLedger::trim() {
    while (!open_.empty() && is_answered(open_.front())) open_.pop_front();
}

bool AnswerLedger::heartbeat_may_go(Clock::time_point since, Clock::time_point now) {
    settle(now);
    return heartbeats_ != Heartbeats::Unknown || !heartbeat_unsettled_ || now >= heartbeat_release(since);
}

AnswerLedger::Clock::time_point AnswerLedger::heartbeat_release(Clock::time_point since) const {
    auto at = std::max(since, last_shot_) + settings_.hold;
    if (heartbeats_ == Heartbeats::Unknown && answers_ == shots_ && answers_ < messages_)
        at = std::min(at, last_activity_ + settings_.quiet);
    return at;
}

std::vector<ShotRef> AnswerLedger::unanswered(Clock::time_point now) {
    settle(now);
    std::vector<ShotRef> out;
    out.reserve(open_.size());
    for (const auto& open : open_) out.push_back(open.shot);
    return out;
}

bool AnswerLedger::all_answered(Clock::time_point now) {
    settle(now);
    return open_.empty();
}

std::vector<ShotRef> AnswerLedger::take_given_up() { return std::exchange(given_up_, {}); }

}  // namespace wrenfold::open_connect
