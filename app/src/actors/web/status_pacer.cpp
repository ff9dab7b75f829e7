/*
 * Paces two kinds of message per actor, each kind against its own budget, kept as the time at
 * which that budget is full again. offer passes a message on, parks it in its lane or merges it
 * into what is parked there; the caller's timer then lets parked messages out through release_due,
 * at the time offer or next_due gave. Whatever an actor has parked leaves together, and waiting_
 * counts such actors, not messages.
 */
#include "app/src/actors/web/status_pacer.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include "app/src/actors/web/status_merge.hpp"

namespace wrenfold::actors::web {

// Needs a waiting lane, since it dereferences `first`. `first` stays set beside the copy because
// waiting() tests it.
message::WrenfoldMessage& StatusPacer::Lane::editable() {
    if (!merged) merged.emplace(*first);
    return *merged;
}

bus::MessagePtr StatusPacer::Lane::take() {
    auto out = merged ? std::make_shared<const message::WrenfoldMessage>(std::move(*merged)) : std::move(first);
    // Both are emptied, as a moved-from optional still holds a value and current() would go on
    // reading it.
    first.reset();
    merged.reset();
    return out;
}

// A burst of 5 at 200 ms gives a slack of 800 ms; a burst of 0 counts as 1, which keeps the
// unsigned subtraction from wrapping.
StatusPacer::StatusPacer(std::chrono::milliseconds interval, std::size_t burst)
    : interval_(interval), slack_(interval * static_cast<Clock::rep>(std::max<std::size_t>(burst, 1) - 1)) {}

bool StatusPacer::has_room(const Lane& lane, Clock::time_point now) const { return lane.full_at <= now + slack_; }

// Starting from no earlier than `now` means idle time earns nothing beyond a full budget.
void StatusPacer::spend(Lane& lane, Clock::time_point now) const {
    lane.full_at = std::max(lane.full_at, now) + interval_;
}

StatusPacer::Clock::time_point StatusPacer::turn(const Actor& actor) const {
    auto at = Clock::time_point::min();
    // The later of the two turns counts, because release sends both lanes at once.
    for (const Lane* lane : {&actor.status, &actor.telemetry})
        if (lane->waiting()) at = std::max(at, lane->full_at - slack_);
    return at;
}

// The status first: it makes a new actor known to a dashboard, which ignores the telemetry of
// an actor it does not know.
void StatusPacer::release(Actor& actor, Clock::time_point now, std::vector<bus::MessagePtr>& out) {
    // Call only for an actor with something waiting, since the count drops regardless. A lane let
    // out early still pays, which pushes its next turn back.
    for (Lane* lane : {&actor.status, &actor.telemetry}) {
        if (!lane->waiting()) continue;
        out.push_back(lane->take());
        spend(*lane, now);
    }
    --waiting_;
}

std::optional<StatusPacer::Clock::time_point> StatusPacer::offer(const bus::MessagePtr& message,
                                                                  Clock::time_point now,
                                                                  std::vector<bus::MessagePtr>& out) {
    if (!is_latest_value(message->event)) {
        if (waiting_ > 0)
            if (auto it = actors_.find(message->actor); it != actors_.end() && it->second.waiting())
                release(it->second, now, out);
        out.push_back(message);
        return std::nullopt;
    }
    auto& actor = actors_[message->actor];
    const bool status = std::holds_alternative<message::ActorStatus>(message->event);
    auto& lane = status ? actor.status : actor.telemetry;
    auto& other = status ? actor.telemetry : actor.status;
    if (actor.waiting()) {
        // Release puts the status ahead of the telemetry, so a parked reading of 20 would
        // otherwise land after a newer status that says 21. Asking overwrites first spares a copy
        // when no key is shared.
        if (other.waiting() && overwrites(other.current(), *message)) drop_overwritten(other.editable(), *message);
        if (lane.waiting()) merge_into(lane.editable(), *message);
        else lane.first = message;
        return turn(actor);
    }
    if (has_room(lane, now)) {
        spend(lane, now);
        out.push_back(message);
        return std::nullopt;
    }
    lane.first = message;
    // Counted only as the actor goes from nothing waiting to something; a second lane filling
    // above adds nothing.
    ++waiting_;
    return turn(actor);
}

void StatusPacer::release_due(Clock::time_point now, std::vector<bus::MessagePtr>& out) {
    for (auto it = actors_.begin(); it != actors_.end();) {
        auto& actor = it->second;
        if (actor.waiting() && turn(actor) <= now) release(actor, now, out);
        // An actor whose budgets are whole again is as good as new.
        if (!actor.waiting() && actor.status.full_at <= now && actor.telemetry.full_at <= now) it = actors_.erase(it);
        else ++it;
    }
}

void StatusPacer::release_all(std::vector<bus::MessagePtr>& out) {
    // The earliest time point is harmless here: spend takes the larger full_at, and the budgets
    // are discarded right after.
    for (auto& [id, actor] : actors_)
        if (actor.waiting()) release(actor, Clock::time_point::min(), out);
    actors_.clear();
}

std::optional<StatusPacer::Clock::time_point> StatusPacer::next_due() const {
    std::optional<Clock::time_point> next;
    if (waiting_ == 0) return next;
    for (const auto& [id, actor] : actors_)
        if (actor.waiting()) next = std::min(next.value_or(Clock::time_point::max()), turn(actor));
    return next;
}

}  // namespace wrenfold::actors::web
