/*
 * Keeps a link's unsent shots within a limit and passes its estate to a successor through a
 * mutex-guarded state. If the stopped link leaves first, the successor's take gets the estate; if
 * take comes first, the state is closed and leave hands the estate back. Either way one side ends
 * up owning it.
 */
#include "app/src/actors/gspro/succession.hpp"

#include <algorithm>
#include <utility>

namespace wrenfold::actors::gspro {

std::vector<ShotRef> HeldShots::give_up() {
    std::vector<ShotRef> out;
    for (auto& waiting : unsent) out.push_back(ShotRef{std::move(waiting.shot.actor), waiting.shot.shot_number});
    unsent.clear();
    for (auto& key : open.drop_all()) out.push_back(ShotRef{std::move(key.actor), key.key.shot_number});
    return out;
}

std::optional<ShotRef> HeldShots::wait(event::ShotData shot, std::size_t limit) {
    unsent.push_back(WaitingShot{std::move(shot), std::chrono::steady_clock::now()});
    // A limit of 0 is treated as 1, so the shot just queued is not the one dropped. With limit 3,
    // a fourth shot pushes out the first.
    if (unsent.size() <= std::max<std::size_t>(limit, 1)) return std::nullopt;
    auto& oldest = unsent.front().shot;
    ShotRef dropped{std::move(oldest.actor), oldest.shot_number};
    unsent.pop_front();
    return dropped;
}

void Succession::expect() {
    std::lock_guard lock(mutex_);
    // Only the initial state changes: a late call cannot reopen a succession already closed by
    // take.
    if (state_ == State::Alone) state_ = State::Expected;
}

bool Succession::expected() {
    std::lock_guard lock(mutex_);
    return state_ == State::Expected;
}

std::optional<Estate> Succession::leave(Estate estate) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Expected) return estate;
    estate_ = std::move(estate);
    state_ = State::Left;
    return std::nullopt;
}

std::optional<Estate> Succession::take() {
    std::lock_guard lock(mutex_);
    state_ = State::Closed;
    return std::exchange(estate_, std::nullopt);
}

}  // namespace wrenfold::actors::gspro
