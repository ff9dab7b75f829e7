#pragma once
// What the session client needs of a link to the R10: the common transport (reads that never
// wait, data writes, a wake descriptor) and MultiLink register writes, which the link sends
// differently.

#include <cstddef>
#include <cstdint>
#include <span>

#include <tl/expected.hpp>

#include "orvane/src/transport.hpp"
#include "palvory/src/error.hpp"

namespace palvory::client {

// Reads give one received notification each; a write is one data packet, handle byte included.
class Transport : public orvane::io::Transport {
public:
    // One MultiLink register write.
    virtual tl::expected<void, IoError> write_register(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace palvory::client
