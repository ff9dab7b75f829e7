#include "app/src/actors/web/message_texts.hpp"

#include <utility>
#include <vector>

namespace wrenfold::actors::web {

namespace {

// An entry keeps its text and the message it was written from, which holds about as many
// bytes as the text shows.
std::size_t held_bytes(const std::string& text) { return 2 * text.size(); }

}  // namespace

MessageTexts::MessageTexts(std::size_t count, std::size_t bytes) : count_(count == 0 ? 1 : count), budget_(bytes) {
    index_.reserve(count_);
}

SharedText MessageTexts::text_of(const bus::MessagePtr& message) {
    const void* key = message.get();
    {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) return entries_[it->second - first_].text;
    }
    // Written outside the lock; two sessions racing on one message both write it, and the
    // first to store wins.
    auto text = std::make_shared<const std::string>(message::to_json(*message));
    const std::size_t cost = held_bytes(*text);
    std::vector<Entry> evicted;  // released after the lock
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) return entries_[it->second - first_].text;
    if (cost > budget_) return text;
    while (!entries_.empty() && (entries_.size() >= count_ || bytes_ + cost > budget_)) {
        auto& oldest = entries_.front();
        index_.erase(oldest.message.get());
        bytes_ -= oldest.bytes;
        evicted.push_back(std::move(oldest));
        entries_.pop_front();
        ++first_;
    }
    index_.emplace(key, first_ + entries_.size());
    entries_.push_back(Entry{message, text, cost});
    bytes_ += cost;
    return text;
}

std::size_t MessageTexts::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t MessageTexts::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace wrenfold::actors::web
