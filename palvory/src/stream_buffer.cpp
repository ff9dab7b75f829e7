/*
 * Collects received bytes and cuts them into checked frames. next_frame moves start_ past what it
 * consumed without shifting the data, and extend later erases that prefix. A fruitless search sets
 * scanned_, so repeated calls do not search again until extend adds bytes; after an error, another
 * call goes on behind the bad frame.
 */
#include "palvory/src/stream_buffer.hpp"

#include <cstring>

#include "palvory/src/bytes.hpp"
#include "palvory/src/cobs.hpp"
#include "palvory/src/crc.hpp"

namespace palvory::gfdi {

tl::expected<void, error::Error> StreamBuffer::extend(std::span<const std::uint8_t> bytes) {
    // size() leaves out the consumed prefix, so only unread bytes count; a total of exactly
    // kCapacity is still accepted.
    if (size() + bytes.size() > kCapacity) {
        data_.clear();
        start_ = 0;
        scanned_ = false;
        return error::fail(error::Error::frame_too_short(bytes.size(), 0));
    }
    if (bytes.empty()) return {};
    if (start_ > 0) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    scanned_ = false;
    return {};
}

tl::expected<std::optional<Frame>, error::Error> StreamBuffer::next_frame() {
    while (!scanned_) {
        const std::uint8_t* begin = data_.data() + start_;
        const std::size_t n = size();
        const auto* open = n ? static_cast<const std::uint8_t*>(std::memchr(begin, 0, n)) : nullptr;
        const std::uint8_t* close = nullptr;
        if (open) {
            const std::size_t rest = n - static_cast<std::size_t>(open - begin) - 1;
            close = rest ? static_cast<const std::uint8_t*>(std::memchr(open + 1, 0, rest)) : nullptr;
        }
        if (!close) {
            scanned_ = true;
            break;
        }
        std::span<const std::uint8_t> encoded(open + 1, close);
        // Consumed before any check, so a bad frame is not met twice. Bytes ahead of the opening
        // delimiter go too: for 00 03 11 22 00, start_ moves by 5.
        start_ += static_cast<std::size_t>(close - begin) + 1;
        if (encoded.empty()) continue;

        auto decoded = cobs::decode(encoded);
        if (!decoded) return error::fail(error::Error::cobs());
        if (decoded->size() < kFrameOverhead)
            return error::fail(error::Error::frame_too_short(decoded->size(), kFrameOverhead));
        // The last two bytes are the little-endian CRC of everything before them.
        const std::span<const std::uint8_t> body(decoded->data(), decoded->size() - 2);
        const std::uint16_t expected = crc16(body);
        const auto actual = get_le<std::uint16_t>(*decoded, decoded->size() - 2);
        if (expected != actual) return error::fail(error::Error::crc(expected, actual));
        return frame_from_decoded(*decoded);
    }
    if (start_ == data_.size()) {
        data_.clear();
        start_ = 0;
    }
    return std::nullopt;
}

}  // namespace palvory::gfdi
