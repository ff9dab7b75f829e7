#include "app/src/actors/web/message_texts.hpp"

#include <utility>

namespace wrenfold::actors::web {

MessageTexts::MessageTexts(std::size_t capacity) : ring_(capacity == 0 ? 1 : capacity) {
    index_.reserve(ring_.size());
}

SharedText MessageTexts::text_of(const bus::MessagePtr& message) {
    const void* key = message.get();
    {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) return ring_[it->second].text;
    }
    // Written outside the lock; two sessions racing on one message both write it, and the
    // first to store wins.
    auto text = std::make_shared<const std::string>(message::to_json(*message));
    Entry evicted;
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) return ring_[it->second].text;
    auto& slot = ring_[next_];
    if (slot.message) index_.erase(slot.message.get());
    evicted = std::exchange(slot, Entry{message, text});
    index_.emplace(key, next_);
    next_ = (next_ + 1) % ring_.size();
    return text;
}

}  // namespace wrenfold::actors::web
