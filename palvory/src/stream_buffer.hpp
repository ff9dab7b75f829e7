#pragma once
// Received bytes that have not yet formed a frame. Frames are the bytes between two 0x00
// delimiters, COBS-decoded and CRC-checked; the buffer is capped so that a device that
// never sends a delimiter cannot make it grow without limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "palvory/src/error.hpp"
#include "palvory/src/gfdi.hpp"

namespace palvory::gfdi {

class StreamBuffer {
public:
    static constexpr std::size_t kCapacity = 65'536;

    // Appends the bytes. When they would take the buffer past its capacity, the buffer is
    // emptied, the bytes are dropped too, and FrameTooShort{len = bytes, min = 0} is returned.
    tl::expected<void, error::Error> extend(std::span<const std::uint8_t> bytes);

    // The next whole frame; nothing while no closing delimiter has arrived. A bad frame is
    // removed before its error (Cobs, FrameTooShort, Crc) is returned.
    tl::expected<std::optional<Frame>, error::Error> next_frame();

    std::size_t size() const { return data_.size() - start_; }
    bool empty() const { return size() == 0; }
    // No whole frame is buffered: next_frame finds nothing until new bytes arrive.
    bool settled() const { return scanned_; }

private:
    std::vector<std::uint8_t> data_;
    std::size_t start_ = 0;  // bytes before this were consumed
    bool scanned_ = false;   // no whole frame in what is buffered; set until new bytes arrive
};

}  // namespace palvory::gfdi
