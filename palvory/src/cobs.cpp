/*
 * Turns bytes into a form without zeros and back. Each block is a code byte followed by code - 1
 * data bytes; a code below 0xFF also stands for a zero after the block, except at the end of the
 * data.
 */
#include "palvory/src/cobs.hpp"

namespace palvory::cobs {

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    if (data.empty()) return out;
    out.reserve(data.size() + data.size() / 254 + 1);
    std::size_t i = 0;
    while (i < data.size()) {
        const std::size_t code_at = out.size();
        // The run's length is known only once its bytes are copied, so this placeholder is
        // overwritten below.
        out.push_back(0);
        std::size_t run = 0;
        while (i < data.size() && data[i] != 0 && run < 254) {
            out.push_back(data[i]);
            ++i;
            ++run;
        }
        out[code_at] = static_cast<std::uint8_t>(run + 1);
        if (run == 254) continue;  // a full block carries no implied zero
        if (i < data.size()) {
            ++i;  // the zero that ended the run
            // A zero that ends the input needs an empty block after it, or decode would drop it:
            // 11 00 becomes 02 11 01.
            if (i == data.size()) out.push_back(0x01);
        }
    }
    return out;
}

tl::expected<std::vector<std::uint8_t>, DecodeError> decode(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t code = data[i++];
        if (code == 0) break;
        const std::size_t len = code - 1u;
        if (data.size() - i < len) return tl::unexpected(DecodeError{});
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                   data.begin() + static_cast<std::ptrdiff_t>(i + len));
        i += len;
        if (code != 0xFF && i < data.size()) out.push_back(0);
    }
    return out;
}

}  // namespace palvory::cobs
