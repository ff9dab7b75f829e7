/*
 * Converts between RawFrame and wire bytes, and cuts an incoming stream into frames. On the way
 * out, encode_into stuffs the body and sums what it appends, so the checksum needs no second pass.
 * On the way in, FrameSplitter gathers bytes across feeds and hands out frames still stuffed,
 * which RawFrame::parse then checks and unstuffs. The splitter can search for a bare 0xF1 because
 * stuffing never leaves one inside a frame. Its position, scan progress and overflow state persist
 * between feeds.
 */
#include "kestrum/src/frame.hpp"

#include <algorithm>

namespace kestrum {

namespace {

// The escape code of a byte that must be stuffed, or 0.
constexpr std::uint8_t escape_code(std::uint8_t b) {
    switch (b) {
        case 0xF0: return 1;
        case 0xF1: return 2;
        case 0xFD: return 3;
        case 0xFA: return 4;
        default: return 0;
    }
}

// Inverse of escape_code. The code indexes the table unchecked, so callers must keep it within 0
// to 4; parse admits only 1 to 4.
constexpr std::uint8_t unescaped(std::uint8_t code) {
    constexpr std::uint8_t table[] = {0, 0xF0, 0xF1, 0xFD, 0xFA};
    return table[code];
}

// Appends the stuffed form of one byte and returns the sum of what was appended.
inline unsigned put_stuffed(Bytes& out, std::uint8_t b) {
    if (const std::uint8_t code = escape_code(b)) {
        out.push_back(kEscape);
        out.push_back(code);
        // For 0xF0 this appends 0xFD 0x01 and returns 0xFE, the sum of the pair and not of the
        // original byte.
        return kEscape + code;
    }
    out.push_back(b);
    return b;
}

}  // namespace

Bytes stuff_bytes(ByteView bytes) {
    Bytes out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) put_stuffed(out, b);
    return out;
}

// Appends without clearing, so a caller that reuses its buffer must empty it first.
void RawFrame::encode_into(Bytes& out) const {
    out.push_back(kFrameStart);
    unsigned sum = put_stuffed(out, to_byte(dest));
    sum += put_stuffed(out, to_byte(src));
    sum += put_stuffed(out, type_id);
    for (const std::uint8_t b : payload) sum += put_stuffed(out, b);
    // The checksum bytes are stuffed like the rest but not added to the sum. Only the low 16 bits
    // go out: a sum of 0x01F0 is sent as 0x01 0xFD 0x01.
    put_stuffed(out, static_cast<std::uint8_t>(sum >> 8));
    put_stuffed(out, static_cast<std::uint8_t>(sum));
    out.push_back(kFrameEnd);
}

Bytes RawFrame::encode() const {
    Bytes out;
    // Worst case: the payload and the five bytes around it (destination, source, type, checksum)
    // all double, while the two markers stay single.
    out.reserve(2 * (payload.size() + 5) + 2);
    encode_into(out);
    return out;
}

tl::expected<RawFrame, WireError> RawFrame::parse(ByteView bytes) {
    // Seven is an empty payload with nothing escaped: two markers plus five bytes. It also keeps
    // the subspan length below from wrapping.
    if (bytes.size() < 7) return tl::unexpected(WireError::frame_too_short(bytes.size()));
    if (bytes.front() != kFrameStart) return tl::unexpected(WireError::missing_start(bytes.front()));
    if (bytes.back() != kFrameEnd) return tl::unexpected(WireError::missing_end());

    const ByteView inner = bytes.subspan(1, bytes.size() - 2);
    Bytes plain;
    plain.reserve(inner.size());
    // Inner offsets where the last two unstuffed bytes began: the checksum's high byte is
    // the second to last, and the sum covers every inner byte before it.
    std::size_t began_prev = 0, began_last = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const std::size_t began = i;
        std::uint8_t b = inner[i];
        if (b == kEscape) {
            if (i + 1 >= inner.size()) return tl::unexpected(WireError::invalid_escape(0, i));
            const std::uint8_t code = inner[i + 1];
            if (code < 1 || code > 4) return tl::unexpected(WireError::invalid_escape(code, i));
            b = unescaped(code);
            ++i;
        }
        plain.push_back(b);
        // An escaped pair counts as one byte that began at its 0xFD. Inner bytes 01 02 ED 00 FD 01
        // leave began_prev at 3, so the sum covers 01 02 ED = 0xF0 and matches the carried 0x00F0.
        began_prev = began_last;
        began_last = began;
    }
    // Escapes can shrink seven or more wire bytes to fewer than five, and the fixed indexes below
    // need all five.
    if (plain.size() < 5) return tl::unexpected(WireError::frame_too_short(bytes.size()));

    const auto carried = static_cast<std::uint16_t>(plain[plain.size() - 2] << 8 | plain[plain.size() - 1]);
    unsigned sum = 0;
    for (std::size_t i = 0; i < began_prev; ++i) sum += inner[i];
    const auto computed = static_cast<std::uint16_t>(sum);
    // Checked before the addresses, so a damaged address byte is normally reported as a checksum
    // mismatch.
    if (carried != computed) return tl::unexpected(WireError::checksum_mismatch(carried, computed));

    const auto dest = bus_addr_from(plain[0]);
    if (!dest) return tl::unexpected(WireError::unknown_bus_addr(plain[0]));
    const auto src = bus_addr_from(plain[1]);
    if (!src) return tl::unexpected(WireError::unknown_bus_addr(plain[1]));

    RawFrame frame;
    frame.dest = *dest;
    frame.src = *src;
    frame.type_id = plain[2];
    frame.payload.assign(plain.begin() + 3, plain.end() - 2);
    return frame;
}

// A cap below 7 could not hold even the smallest frame that parse accepts.
FrameSplitter::FrameSplitter(std::size_t cap) : cap_(std::max<std::size_t>(cap, 7)) { buf_.reserve(512); }

std::vector<Bytes> FrameSplitter::feed(ByteView bytes) {
    std::vector<Bytes> frames;
    feed_into(bytes, frames);
    return frames;
}

void FrameSplitter::feed_into(ByteView bytes, std::vector<Bytes>& frames) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    std::size_t dropped = 0;
    while (start_ < buf_.size()) {
        if (buf_[start_] != kFrameStart) {
            const auto it = std::find(buf_.begin() + static_cast<std::ptrdiff_t>(start_), buf_.end(), kFrameStart);
            start_ = static_cast<std::size_t>(it - buf_.begin());
            scanned_ = 0;
            // No start marker is left, so start_ at the end lets compact() discard everything.
            if (start_ == buf_.size()) break;
        }
        // Search for the end marker within the cap, resuming where the last feed stopped.
        const std::size_t from = start_ + 1 + scanned_;
        const std::size_t limit = std::min(buf_.size(), start_ + cap_);
        const auto end_it = from < limit ? std::find(buf_.begin() + static_cast<std::ptrdiff_t>(from),
                                                     buf_.begin() + static_cast<std::ptrdiff_t>(limit), kFrameEnd)
                                         : buf_.begin() + static_cast<std::ptrdiff_t>(limit);
        const auto end = static_cast<std::size_t>(end_it - buf_.begin());
        if (end < limit) {
            frames.emplace_back(buf_.begin() + static_cast<std::ptrdiff_t>(start_), end_it + 1);
            start_ = end + 1;
            scanned_ = 0;
            overflowing_ = false;
            continue;
        }
        if (buf_.size() - start_ < cap_) {
            // The start marker is not counted: with 10 bytes held, scanned_ becomes 9 and the next
            // search begins at the eleventh byte.
            scanned_ = buf_.size() - start_ - 1;
            break;
        }
        // No end marker within the cap: drop this start marker's bytes and resync.
        dropped += cap_;
        // Stays within the buffer, because the check above leaves at least cap_ bytes held.
        start_ += cap_;
        scanned_ = 0;
        if (!overflowing_) {
            overflowing_ = true;
            if (on_overflow) on_overflow(dropped);
            dropped = 0;
        }
    }
    compact();
}

void FrameSplitter::compact() {
    if (start_ == buf_.size()) {
        buf_.clear();
        start_ = 0;
    } else if (start_ > 0 && (start_ >= buf_.size() / 2 || start_ > 4096)) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    if (buf_.capacity() > 2 * cap_ && buf_.size() < cap_) buf_.shrink_to_fit();
}

}  // namespace kestrum
