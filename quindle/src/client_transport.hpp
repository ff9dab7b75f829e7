#pragma once
// What the session client needs from a link to the device.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "quindle/src/io_error.hpp"
#include "quindle/src/uuid.hpp"

namespace quindle::client {

class Transport {
public:
    virtual ~Transport() = default;

    // Never waits. Copies one pending notification frame into `buffer` (cut to its length)
    // and returns its length; 0 once the link has ended; WouldBlock when nothing is pending.
    virtual tl::expected<std::size_t, io::Error> read(std::span<std::uint8_t> buffer) = 0;
    // Writes one command to the device's command characteristic; may block.
    virtual tl::expected<void, io::Error> write(std::span<const std::uint8_t> bytes) = 0;
    // Reads one characteristic's value; may block.
    virtual tl::expected<std::vector<std::uint8_t>, io::Error> read_characteristic(const Uuid& uuid) = 0;
    // A descriptor that becomes readable when a frame may be pending, so that an idle owner
    // can sleep until then; -1 when the link has none.
    virtual int wake_fd() const { return -1; }
};

}  // namespace quindle::client
