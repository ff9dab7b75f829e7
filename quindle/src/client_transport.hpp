#pragma once
// What the session client needs from a link to the device: the common transport and reads of
// the device-information characteristics.

#include <cstdint>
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
};

}  // namespace quindle::client
