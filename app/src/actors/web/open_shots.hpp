#pragma once
// The shots that have been triggered and not yet finished, joined from the bus by the rules
// of event::ShotAggregator, but with a bound: a monitor that triggers and never finishes
// cannot grow the server without limit. Beyond the bound the oldest open shot is dropped.

#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>

#include "model/src/event.hpp"
#include "model/src/message.hpp"

namespace wrenfold::actors::web {

class OpenShots {
public:
    explicit OpenShots(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

    // Applies one bus message; yields the shot that a shot_finished completed.
    std::optional<event::ShotData> feed(const message::WrenfoldMessage& message);

    std::size_t size() const { return open_.size(); }

private:
    struct Open {
        event::ShotAccumulator shot;
        std::list<event::PendingKey>::iterator age;
    };

    void open(event::PendingKey key);
    template <class Part, class Value>
    void set_part(const event::PendingKey& key, Part part, const Value& value);

    std::size_t limit_;
    std::list<event::PendingKey> order_;  // oldest first
    std::unordered_map<event::PendingKey, Open, event::PendingKeyHash> open_;
};

}  // namespace wrenfold::actors::web
