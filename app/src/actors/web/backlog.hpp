#pragma once
// The texts one WebSocket session still has to write, oldest first, bounded both in count
// and in bytes: a client that falls behind loses the oldest, however large the texts are.

#include <cstddef>
#include <deque>

#include "app/src/actors/web/message_texts.hpp"

namespace wrenfold::actors::web {

class Backlog {
public:
    Backlog(std::size_t count, std::size_t bytes) : count_(count), budget_(bytes) {}

    // Queues the text behind the others; returns how many of the oldest went to make room.
    // The newest always stays, even alone over the budget.
    std::size_t push(SharedText text);
    // Takes out the oldest; null when there is none.
    SharedText pop();
    void clear();

    bool empty() const { return texts_.empty(); }
    std::size_t size() const { return texts_.size(); }
    // The bytes of the texts held.
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t count_;
    std::size_t budget_;
    std::deque<SharedText> texts_;
    std::size_t bytes_ = 0;
};

}  // namespace wrenfold::actors::web
