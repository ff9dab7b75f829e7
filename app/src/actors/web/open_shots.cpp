/*
 * Joins the messages about one shot by actor and key: a trigger opens it, ball, club and impact
 * fill it in, and the finish hands it out. The list keeps keys by age and the map keeps the shots
 * with iterators into that list, so both must change together.
 */
#include "app/src/actors/web/open_shots.hpp"

#include <utility>
#include <variant>

namespace wrenfold::actors::web {

void OpenShots::open(event::PendingKey key) {
    // A repeated trigger discards the parts gathered so far, and the shot starts again as the
    // newest.
    if (auto it = open_.find(key); it != open_.end()) {
        order_.erase(it->second.age);
        open_.erase(it);
    }
    order_.push_back(key);
    event::ShotAccumulator shot(key.actor, key.key);
    open_.emplace(std::move(key), Open{std::move(shot), std::prev(order_.end())});
    while (open_.size() > limit_) {
        // The map entry goes first, since its key is read from the list node that is popped next.
        open_.erase(order_.front());
        order_.pop_front();
    }
}

template <class Part, class Value>
void OpenShots::set_part(const event::PendingKey& key, Part part, const Value& value) {
    // A part whose shot is not open is dropped.
    if (auto it = open_.find(key); it != open_.end()) it->second.shot.*part = value;
}

std::optional<event::ShotData> OpenShots::feed(const message::WrenfoldMessage& m) {
    const auto key = [&](const auto& e) { return event::PendingKey{m.actor, e.key}; };
    if (const auto* e = std::get_if<message::ShotTrigger>(&m.event)) {
        open(key(*e));
    } else if (const auto* e = std::get_if<message::BallFlight>(&m.event)) {
        set_part(key(*e), &event::ShotAccumulator::ball, *e->ball);
    } else if (const auto* e = std::get_if<message::ClubPath>(&m.event)) {
        set_part(key(*e), &event::ShotAccumulator::club, *e->club);
    } else if (const auto* e = std::get_if<message::FaceImpact>(&m.event)) {
        set_part(key(*e), &event::ShotAccumulator::impact, *e->impact);
    } else if (const auto* e = std::get_if<message::ShotFinished>(&m.event)) {
        auto it = open_.find(key(*e));
        if (it == open_.end()) return std::nullopt;
        auto shot = std::move(it->second.shot);
        order_.erase(it->second.age);
        open_.erase(it);
        return std::move(shot).finish();
    }
    return std::nullopt;
}

}  // namespace wrenfold::actors::web
