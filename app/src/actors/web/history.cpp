#include "app/src/actors/web/history.hpp"

#include <utility>

namespace wrenfold::actors::web {

ShotHistory::ShotHistory(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

void ShotHistory::push(event::ShotData shot) {
    if (size_ < slots_.size()) {
        slots_[(start_ + size_) % slots_.size()] = std::move(shot);
        ++size_;
        return;
    }
    slots_[start_] = std::move(shot);
    start_ = (start_ + 1) % slots_.size();
}

}  // namespace wrenfold::actors::web
