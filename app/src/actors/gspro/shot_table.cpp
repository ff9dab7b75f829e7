/*
 * Keeps the open shots in a vector ordered by trigger time, searched linearly by sender, shot
 * number and shot id. A trigger appends, a lookup gives access in place, and a take moves the shot
 * out.
 */
#include "app/src/actors/gspro/shot_table.hpp"

#include <algorithm>

namespace wrenfold::actors::gspro {

std::vector<event::ShotAccumulator>::iterator ShotTable::locate(const std::string& sender,
                                                                const event::ShotKey& key) {
    return std::find_if(open_.begin(), open_.end(), [&](const event::ShotAccumulator& a) {
        return a.shot_number == key.shot_number && a.shot_id == key.shot_id && a.actor == sender;
    });
}

void ShotTable::trigger(const std::string& sender, const event::ShotKey& key) {
    // Erased before the size check, so triggering a known shot again in a full table of 256 pushes
    // no other shot out.
    if (auto it = locate(sender, key); it != open_.end()) open_.erase(it);
    if (open_.size() >= kMaxOpen) open_.erase(open_.begin());
    open_.emplace_back(sender, key);
}

event::ShotAccumulator* ShotTable::find(const std::string& sender, const event::ShotKey& key) {
    auto it = locate(sender, key);
    // Points into the vector: a later trigger or take may invalidate it.
    return it == open_.end() ? nullptr : &*it;
}

std::optional<event::ShotAccumulator> ShotTable::take(const std::string& sender, const event::ShotKey& key) {
    auto it = locate(sender, key);
    if (it == open_.end()) return std::nullopt;
    std::optional<event::ShotAccumulator> out(std::move(*it));
    open_.erase(it);
    return out;
}

}  // namespace wrenfold::actors::gspro
