#pragma once
// What the session client needs from a link to the device: the common transport and reads of
// the device-information characteristics.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "orvane/src/transport.hpp"
#include "quindle/src/error.hpp"
#include "quindle/src/uuid.hpp"

namespace quindle::client {

// Reads give one pending notification frame each, 0 once the link has ended; a write is one
// command to the device's command characteristic and may block.
class Transport : public orvane::io::Transport {
public:
    // Reads one characteristic's value; may block.
    virtual tl::expected<std::vector<std::uint8_t>, IoError> read_characteristic(const Uuid& uuid) = 0;
    // When the frame the last read returned reached the link, for a link that keeps it: frames
    // read together after a stall were sent apart. Without it the reader takes the time of the read.
    virtual std::optional<std::chrono::steady_clock::time_point> arrival() const { return std::nullopt; }
};

}  // namespace quindle::client
