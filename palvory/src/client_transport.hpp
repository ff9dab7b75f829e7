#pragma once
// What the session client needs of a link to the R10: the common transport (reads that never
// wait, data writes, a wake descriptor) and MultiLink register writes, which the link sends
// differently.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include <tl/expected.hpp>

#include "orvane/src/transport.hpp"
#include "palvory/src/error.hpp"

namespace palvory::client {

// How the owner waits while the device is let go (the shape of ::ble::Waiter): sleeps until
// `answer` is readable or `deadline` passes, doing its own work meanwhile; false when it stops
// waiting.
using ReleaseWait = std::function<bool(int answer, std::chrono::steady_clock::time_point deadline)>;

// Reads give one received notification each; a write is one data packet, handle byte included.
class Transport : public orvane::io::Transport {
public:
    // One MultiLink register write.
    virtual tl::expected<void, IoError> write_register(std::span<const std::uint8_t> bytes) = 0;
    // Lets the device go, waiting through `wait`, while reads go on giving what it sends
    // meanwhile: until it is let go or reported disconnected, or the link is dropped. Writes fail
    // from now on. A link without a device has nothing to let go.
    virtual void release(const ReleaseWait& wait) { (void)wait; }
    // One round trip to the stack, within the link's own bound whatever the owner's stop: what
    // the stack sent before it (the device's notifications on their way) is queued once it
    // returns. A link without a stack has nothing on its way.
    virtual void catch_up() {}
};

}  // namespace palvory::client
