/*
 * Keeps bytes_ equal to the summed sizes of the queued texts through push, pop and clear, so push
 * can check the byte bound without walking the queue.
 */
#include "app/src/actors/web/backlog.hpp"

#include <utility>

namespace wrenfold::actors::web {

std::size_t Backlog::push(SharedText text) {
    const std::size_t size = text->size();
    std::size_t dropped = 0;
    // With a budget of 100 and texts of 60 and 30 held, a new 50 drops the 60 and stops at 80.
    while (!texts_.empty() && (texts_.size() >= count_ || bytes_ + size > budget_)) {
        bytes_ -= texts_.front()->size();
        texts_.pop_front();
        ++dropped;
    }
    texts_.push_back(std::move(text));
    bytes_ += size;
    return dropped;
}

SharedText Backlog::pop() {
    if (texts_.empty()) return nullptr;
    SharedText text = std::move(texts_.front());
    texts_.pop_front();
    bytes_ -= text->size();
    return text;
}

void Backlog::clear() {
    texts_.clear();
    bytes_ = 0;
}

}  // namespace wrenfold::actors::web
