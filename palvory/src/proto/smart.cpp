/*
 * Forwards both directions of the envelope to the shared codec, so callers need not use its
 * templates.
 */
#include "palvory/src/proto/smart.hpp"

namespace palvory::proto::smart {

std::vector<std::uint8_t> Smart::encode() const { return codec::encode(*this); }

tl::expected<Smart, DecodeError> Smart::decode(std::span<const std::uint8_t> bytes) {
    return codec::decode<Smart>(bytes);
}

}  // namespace palvory::proto::smart
