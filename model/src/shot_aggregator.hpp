#pragma once
// The open shots of the bus: triggered and not yet finished, one per sender and key. Both the
// GSPro link and the web server join their shots with it.

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/src/event.hpp"

namespace wrenfold::message {
struct WrenfoldMessage;
}

namespace wrenfold::event {

// Joins the shot events of the bus into assembled shots, one message at a time. A new trigger
// for an open key starts that shot afresh. A monitor that triggers shots and never finishes
// them must not grow the table without end: beyond the limit the oldest open shot is dropped.
class ShotAggregator {
public:
    static constexpr std::size_t kMaxOpen = 256;

    explicit ShotAggregator(std::size_t limit = kMaxOpen) : limit_(limit == 0 ? 1 : limit) {}

    // Yields a shot only for the shot_finished of an open shot that received a part.
    std::optional<ShotData> feed(const message::WrenfoldMessage& message);

    // Opens the shot afresh as the newest; an open shot under the same sender and key loses
    // its parts.
    void trigger(const std::string& sender, const ShotKey& key);
    // The open shot, or null.
    ShotAccumulator* find(const std::string& sender, const ShotKey& key);
    // Takes the open shot out, whatever parts it received.
    std::optional<ShotAccumulator> take(const std::string& sender, const ShotKey& key);

    // Takes every open shot out, oldest first: a receiver that lost messages cannot tell which
    // of them lost a part.
    std::vector<PendingKey> drop_all();
    // Takes the open shots of one sender out, oldest first: its session ended, so none of
    // them will finish.
    std::vector<PendingKey> drop_from(const std::string& sender);

    std::size_t size() const { return open_.size(); }

private:
    struct Open {
        ShotAccumulator shot;
        std::list<PendingKey>::iterator age;
    };

    std::size_t limit_;
    std::list<PendingKey> order_;  // oldest first
    std::unordered_map<PendingKey, Open, PendingKeyHash> open_;
};

}  // namespace wrenfold::event
