#pragma once
// The shots a link has seen triggered and not yet finished, one per sender and key.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/src/event.hpp"

namespace wrenfold::actors::gspro {

class ShotTable {
public:
    // A monitor that triggers shots and never finishes them must not grow the table without
    // end: beyond this many open shots the oldest is dropped.
    static constexpr std::size_t kMaxOpen = 256;

    // Opens the shot afresh; an open shot under the same sender and key loses its parts.
    void trigger(const std::string& sender, const event::ShotKey& key);
    // The open shot, or null.
    event::ShotAccumulator* find(const std::string& sender, const event::ShotKey& key);
    // Takes the open shot out of the table.
    std::optional<event::ShotAccumulator> take(const std::string& sender, const event::ShotKey& key);

    std::size_t size() const { return open_.size(); }

private:
    std::vector<event::ShotAccumulator>::iterator locate(const std::string& sender, const event::ShotKey& key);

    std::vector<event::ShotAccumulator> open_;  // oldest first
};

}  // namespace wrenfold::actors::gspro
