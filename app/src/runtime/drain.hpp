#pragma once
// The drain: one receiver that is never read, so that the bus always has a receiver while
// the program runs (with none, a message is dropped). Unread, it costs no thread and no
// wake-up: its wake descriptor is never armed, and the values it misses are only counted.

#include <optional>

#include "app/src/runtime/bus.hpp"

namespace wrenfold::app {

class Drain {
public:
    // Subscribes to the bus.
    explicit Drain(const bus::ChannelSender& bus) : receiver_(bus.subscribe()) {}
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;

    // Lets go of the receiver.
    void cancel() { receiver_.reset(); }

private:
    std::optional<bus::ChannelReceiver> receiver_;
};

}  // namespace wrenfold::app
