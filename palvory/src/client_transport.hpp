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

class Transport : public orvane::io::Transport {
public:
    // read: one received notification; write: one data packet, handle byte included.
    // One MultiLink register write.
    virtual tl::expected<void, IoError> write_register(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace palvory::client
