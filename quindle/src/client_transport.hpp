#pragma once
// What the session client needs from a link to the device: the common transport and reads of
// the device-information characteristics.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "orvane/src/transport.hpp"
#include "quindle/src/error.hpp"
#include "quindle/src/uuid.hpp"

namespace quindle::client {

// How the owner waits while the device is let go (the shape of ::ble::Waiter): sleeps until
// `answer` is readable or `deadline` passes, doing its own work meanwhile; false when it stops
// waiting.
using ReleaseWait = std::function<bool(int answer, std::chrono::steady_clock::time_point deadline)>;

// Reads give one pending notification frame each, 0 once the link has ended; a write is one
// command to the device's command characteristic and may block.
class Transport : public orvane::io::Transport {
public:
    // Reads one characteristic's value; may block.
    virtual tl::expected<std::vector<std::uint8_t>, IoError> read_characteristic(const Uuid& uuid) = 0;
    // When the frame the last read returned reached the link, for a link that keeps it: frames
    // read together after a stall were sent apart. Without it the reader takes the time of the read.
    virtual std::optional<std::chrono::steady_clock::time_point> arrival() const { return std::nullopt; }
    // Lets the device go, waiting through `wait`, while reads go on giving what it sends
    // meanwhile: until it is let go or reported disconnected, or the link is dropped. Writes fail
    // from now on. A link without a device has nothing to let go.
    virtual void release(const ReleaseWait& wait) { (void)wait; }
    // One round trip to the stack, within the link's own bound whatever the owner's stop: what
    // the stack sent before it (the device's notifications on their way) is queued once it
    // returns. A link without a stack has nothing on its way.
    virtual void catch_up() {}
};

}  // namespace quindle::client
