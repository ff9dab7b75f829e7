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

class Transport : public orvane::io::Transport {
public:
    // read: one pending notification frame, 0 once the link has ended. write: one command to
    // the device's command characteristic; may block.
    // Reads one characteristic's value; may block.
    virtual tl::expected<std::vector<std::uint8_t>, IoError> read_characteristic(const Uuid& uuid) = 0;
};

}  // namespace quindle::client
