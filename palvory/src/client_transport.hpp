#pragma once
// What the session client needs of a link to the R10: reads that never wait, data writes,
// and MultiLink register writes (which the link sends differently).

#include <cstddef>
#include <cstdint>
#include <span>

#include <tl/expected.hpp>

#include "palvory/src/io_error.hpp"

namespace palvory::client {

class Transport {
public:
    virtual ~Transport() = default;

    // Copies one received notification into the buffer (cut to its length) and returns the
    // notification's copied length; IoErrorKind::WouldBlock when nothing has arrived.
    virtual tl::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;
    // One data write: one packet, handle byte included.
    virtual tl::expected<void, IoError> write(std::span<const std::uint8_t> bytes) = 0;
    // One MultiLink register write.
    virtual tl::expected<void, IoError> write_register(std::span<const std::uint8_t> bytes) = 0;
    // A descriptor that becomes readable when something may be waiting to be read, so that an
    // idle owner can sleep until then; -1 when the link has none.
    virtual int wake_fd() const { return -1; }
};

}  // namespace palvory::client
