#pragma once
// The JSON text of recent bus messages, written once and shared by every WebSocket session
// that streams them. A message is known by its shared pointer; the cache keeps the pointer
// so that its address cannot be reused while the entry lives.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/src/runtime/bus.hpp"

namespace wrenfold::actors::web {

using SharedText = std::shared_ptr<const std::string>;

class MessageTexts {
public:
    explicit MessageTexts(std::size_t capacity);

    // The message's compact JSON text, written at most once while it stays cached.
    SharedText text_of(const bus::MessagePtr& message);

private:
    struct Entry {
        bus::MessagePtr message;
        SharedText text;
    };

    std::mutex mutex_;
    std::vector<Entry> ring_;
    std::size_t next_ = 0;
    std::unordered_map<const void*, std::size_t> index_;
};

}  // namespace wrenfold::actors::web
