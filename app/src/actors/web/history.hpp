#pragma once
// The finished shots of one web server, oldest first, in storage fixed at creation: once
// full, each new shot replaces the oldest.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/src/event.hpp"

namespace wrenfold::actors::web {

class ShotHistory {
public:
    explicit ShotHistory(std::size_t capacity);

    void push(event::ShotData shot);
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return slots_.size(); }
    // The i-th shot, oldest first.
    const event::ShotData& operator[](std::size_t i) const { return slots_[(start_ + i) % slots_.size()]; }

private:
    std::vector<event::ShotData> slots_;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

}  // namespace wrenfold::actors::web
