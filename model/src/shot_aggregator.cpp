/*
 * Assembles shots from bus messages with one open accumulator for each pair of sender and key. In
 * feed a trigger opens an entry, the part events fill it, and shot_finished takes it out and
 * finishes it. The map serves lookups and the list keeps the age order. A map entry holds the
 * iterator of its own list node, so both containers have to change together.
 */
#include "model/src/shot_aggregator.hpp"

#include <iterator>
#include <utility>
#include <variant>

#include "json/src/overloaded.hpp"
#include "model/src/message.hpp"

namespace wrenfold::event {

void ShotAggregator::trigger(const std::string& sender, const ShotKey& key) {
    PendingKey pending{sender, key};
    // emplace leaves an existing entry alone, so without this removal the old parts would survive
    // and order_ would hold the key twice.
    if (auto it = open_.find(pending); it != open_.end()) {
        order_.erase(it->second.age);
        open_.erase(it);
    }
    // The list takes a copy because the key is moved into the map next. List iterators stay valid
    // while other nodes come and go, so the stored age can be erased later.
    order_.push_back(pending);
    open_.emplace(std::move(pending), Open{ShotAccumulator(sender, key), std::prev(order_.end())});
    // The new shot is at the back and limit_ is at least 1, so it cannot be the one dropped. With
    // a limit of 2 and shots a and b open, a trigger for c drops a.
    while (open_.size() > limit_) {
        open_.erase(order_.front());
        order_.pop_front();
    }
}

ShotAccumulator* ShotAggregator::find(const std::string& sender, const ShotKey& key) {
    auto it = open_.find(PendingKey{sender, key});
    // The pointer survives a rehash of the map, but not the removal of its entry by a new trigger,
    // take, a drop or the limit.
    return it == open_.end() ? nullptr : &it->second.shot;
}

std::optional<ShotAccumulator> ShotAggregator::take(const std::string& sender, const ShotKey& key) {
    auto it = open_.find(PendingKey{sender, key});
    if (it == open_.end()) return std::nullopt;
    // The shot is moved out first, and the age is read before the map entry that holds it goes
    // away.
    std::optional<ShotAccumulator> shot(std::move(it->second.shot));
    order_.erase(it->second.age);
    open_.erase(it);
    return shot;
}

std::vector<PendingKey> ShotAggregator::drop_all() {
    std::vector<PendingKey> dropped(std::make_move_iterator(order_.begin()), std::make_move_iterator(order_.end()));
    order_.clear();
    open_.clear();
    return dropped;
}

std::vector<PendingKey> ShotAggregator::drop_from(const std::string& sender) {
    std::vector<PendingKey> dropped;
    for (auto it = order_.begin(); it != order_.end();) {
        if (it->actor != sender) {
            ++it;
            continue;
        }
        // The map lookup needs the key intact, so it comes before the move.
        open_.erase(*it);
        dropped.push_back(std::move(*it));
        it = order_.erase(it);
    }
    return dropped;
}

std::optional<ShotData> ShotAggregator::feed(const message::WrenfoldMessage& msg) {
    // A part for no open shot is lost.
    auto set_part = [&](const ShotKey& key, auto member, const auto& value) {
        if (auto* shot = find(msg.actor, key)) shot->*member = value;
        return std::optional<ShotData>();
    };
    return std::visit(
        json::Overloaded{
            [&](const message::ShotTrigger& e) {
                trigger(msg.actor, e.key);
                return std::optional<ShotData>();
            },
            [&](const message::BallFlight& e) { return set_part(e.key, &ShotAccumulator::ball, *e.ball); },
            [&](const message::ClubPath& e) { return set_part(e.key, &ShotAccumulator::club, *e.club); },
            [&](const message::FaceImpact& e) { return set_part(e.key, &ShotAccumulator::impact, *e.impact); },
            [&](const message::ShotFinished& e) {
                auto shot = take(msg.actor, e.key);
                if (!shot) return std::optional<ShotData>();
                // The entry is gone by now even when finish yields nothing because no part had
                // arrived.
                return std::move(*shot).finish();
            },
            [](const auto&) { return std::optional<ShotData>(); },
        },
        msg.event);
}

}  // namespace wrenfold::event
