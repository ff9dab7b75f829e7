#pragma once
// The JSON text of recent bus messages, written once and shared by every WebSocket session
// that streams them. A message is known by its shared pointer; the cache keeps the pointer
// so that its address cannot be reused while the entry lives. Bounded in count and in bytes:
// the oldest entries go first, and a text larger than the whole budget is not kept.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/src/runtime/bus.hpp"

namespace wrenfold::actors::web {

using SharedText = std::shared_ptr<const std::string>;

class MessageTexts {
public:
    MessageTexts(std::size_t count, std::size_t bytes);

    // The message's compact JSON text, written at most once while it stays cached.
    SharedText text_of(const bus::MessagePtr& message);

    std::size_t size() const;
    // What the entries hold: their texts and the messages they keep alive.
    std::size_t bytes() const;

private:
    struct Entry {
        bus::MessagePtr message;
        SharedText text;
        std::size_t bytes = 0;
    };

    const std::size_t count_;
    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  // oldest first
    std::uint64_t first_ = 0;    // the number of the oldest entry, counting every entry stored
    std::size_t bytes_ = 0;
    std::unordered_map<const void*, std::uint64_t> index_;
};

}  // namespace wrenfold::actors::web
