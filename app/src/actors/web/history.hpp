#pragma once
// The finished shots of one web server, oldest first, in storage fixed at creation, bounded
// in count and in bytes: beyond either, each new shot replaces the oldest.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/src/event.hpp"

namespace wrenfold::actors::web {

class ShotHistory {
public:
    ShotHistory(std::size_t capacity, std::size_t bytes);

    void push(event::ShotData shot);
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return slots_.size(); }
    // The bytes of the shots held.
    std::size_t bytes() const { return bytes_; }
    // The i-th shot, oldest first.
    const event::ShotData& operator[](std::size_t i) const { return slots_[(start_ + i) % slots_.size()]; }

    // What one shot takes.
    static std::size_t bytes_of(const event::ShotData& shot) { return sizeof shot + shot.actor.size(); }

private:
    void drop_oldest();

    std::vector<event::ShotData> slots_;
    std::size_t budget_;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace wrenfold::actors::web
