#include "app/src/actors/gspro/succession.hpp"

#include <utility>

namespace wrenfold::actors::gspro {

std::vector<std::uint32_t> HeldShots::give_up() {
    std::vector<std::uint32_t> out;
    for (const auto& shot : unsent) out.push_back(shot.shot_number);
    unsent.clear();
    for (const auto& key : open.drop_all()) out.push_back(key.key.shot_number);
    return out;
}

void Succession::expect() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Alone) state_ = State::Expected;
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
