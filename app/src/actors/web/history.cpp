/*
 * A ring over a fixed vector: the shots held begin at start_ and wrap around, and bytes_ follows
 * each push and drop.
 */
#include "app/src/actors/web/history.hpp"

#include <utility>

namespace wrenfold::actors::web {

// At least one slot is kept, since indexes are taken modulo the slot count.
ShotHistory::ShotHistory(std::size_t capacity, std::size_t bytes)
    : slots_(capacity == 0 ? 1 : capacity), budget_(bytes) {}

void ShotHistory::push(event::ShotData shot) {
    const std::size_t cost = bytes_of(shot);
    // The newest stays, even alone over the budget.
    while (size_ > 0 && (size_ >= slots_.size() || bytes_ + cost > budget_)) drop_oldest();
    // With 4 slots, start_ 3 and size_ 2, the shot goes to slot 1.
    slots_[(start_ + size_) % slots_.size()] = std::move(shot);
    ++size_;
    bytes_ += cost;
}

void ShotHistory::drop_oldest() {
    auto& oldest = slots_[start_];
    bytes_ -= bytes_of(oldest);
    oldest = event::ShotData{};
    start_ = (start_ + 1) % slots_.size();
    --size_;
}

}  // namespace wrenfold::actors::web
