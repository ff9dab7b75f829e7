#pragma once
// Mevo frames: 0xF0, the stuffed destination, source, type and payload, the stuffed 16-bit
// checksum of those stuffed bytes (high byte first), 0xF1. Stuffing writes 0xF0, 0xF1, 0xFD
// and 0xFA as 0xFD followed by 1, 2, 3 or 4.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <tl/expected.hpp>

#include "kestrum/src/addr.hpp"
#include "kestrum/src/bytes.hpp"
#include "kestrum/src/error.hpp"

namespace kestrum {

inline constexpr std::uint8_t kFrameStart = 0xF0;
inline constexpr std::uint8_t kFrameEnd = 0xF1;
inline constexpr std::uint8_t kEscape = 0xFD;

Bytes stuff_bytes(ByteView bytes);

struct RawFrame {
    Bytes payload;
    BusAddr dest = BusAddr::App;
    BusAddr src = BusAddr::App;
    std::uint8_t type_id = 0;

    // The whole frame as it goes on the wire.
    Bytes encode() const;
    void encode_into(Bytes& out) const;
    // Exactly one frame, markers included. The device's own quirks are kept: the checksum
    // runs over the escaped bytes, and unescaped 0xF0, 0xF1 and 0xFA inside count as data.
    static tl::expected<RawFrame, WireError> parse(ByteView bytes);

    friend bool operator==(const RawFrame&, const RawFrame&) = default;
};

// Cuts a byte stream into frames, each from a 0xF0 through the next 0xF1. Bytes before a
// start marker are dropped; a second 0xF0 before the 0xF1 does not start a new frame.
//
// A frame longer than the cap (64 KiB) is not one the device sends: its bytes are dropped
// and the search resumes at the next start marker, so a peer that never sends an end marker
// cannot grow the buffer. `on_overflow` hears about the first drop of each such episode.
class FrameSplitter {
public:
    static constexpr std::size_t kDefaultCap = 64 * 1024;

    explicit FrameSplitter(std::size_t cap = kDefaultCap);

    std::vector<Bytes> feed(ByteView bytes);
    // Same, appending to `frames` (reused by callers that split in a loop).
    void feed_into(ByteView bytes, std::vector<Bytes>& frames);

    std::size_t buffered() const { return buf_.size() - start_; }
    std::size_t capacity() const { return buf_.capacity(); }

    // Called with the number of bytes dropped, once per episode (an episode ends with the
    // next complete frame).
    std::function<void(std::size_t dropped)> on_overflow;

private:
    void compact();

    Bytes buf_;
    std::size_t start_ = 0;    // first byte still held
    std::size_t scanned_ = 0;  // bytes after the start marker already searched for an end marker
    std::size_t cap_;
    bool overflowing_ = false;
};

}  // namespace kestrum
