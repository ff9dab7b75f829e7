#pragma once
// The shape every protocol client drives its link through: reads that never wait, writes,
// and a descriptor an idle owner sleeps on. The owner holds the socket or the device link and
// hands it to the client; a package adds what its device needs beside these.

#include <cstddef>
#include <cstdint>
#include <span>

#include <tl/expected.hpp>

#include "orvane/src/io_error.hpp"

namespace orvane::io {

class Transport {
public:
    virtual ~Transport() = default;

    // Never waits. Copies what is pending (one notification of a packet link) into `buffer`,
    // cut to its size, and returns the count; WouldBlock when nothing is pending.
    virtual tl::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;
    // Hands the bytes to the link as one write.
    virtual tl::expected<void, IoError> write(std::span<const std::uint8_t> bytes) = 0;
    // A descriptor that becomes readable when something may be waiting to be read, so that an
    // idle owner can sleep until then; -1 when the link has none.
    virtual int wake_fd() const { return -1; }
};

}  // namespace orvane::io
