/*
 * Reads and writes the primitives of the protocol-buffer wire format. Reader moves at_ towards
 * end_ and checks what remains before it touches a byte; key, block and skip build on varint. A
 * failure does not rewind the cursor, so reading cannot simply resume after one. Writer appends to
 * the caller's vector.
 */
#include "palvory/src/proto/wire.hpp"

#include <string>

namespace palvory::proto::wire {

Result<std::uint64_t> Reader::varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (at_ == end_) return fail("truncated varint");
        const std::uint8_t b = *at_++;
        // Seven bits per byte, lowest group first: AC 02 gives 0x2C | (2 << 7) = 300. The tenth
        // byte is shifted by 63, so only its lowest bit survives.
        value |= std::uint64_t{b & 0x7Fu} << (7 * i);
        if (!(b & 0x80)) return value;
    }
    return fail("varint longer than ten bytes");
}

Result<Key> Reader::key() {
    auto raw = varint();
    if (!raw) return tl::unexpected(raw.error());
    // Bounds the field number to 2^29 - 1, so the narrowing cast below loses no bits.
    if (*raw > 0xFFFFFFFFull) return fail("field key does not fit 32 bits");
    const auto type = static_cast<std::uint8_t>(*raw & 7);
    if (type > 5) return fail("invalid wire type " + std::to_string(type));
    const auto number = static_cast<std::uint32_t>(*raw >> 3);
    if (number == 0) return fail("field number 0");
    return Key{number, static_cast<WireType>(type)};
}

Result<std::uint32_t> Reader::fixed32() {
    if (end_ - at_ < 4) return fail("truncated fixed32 value");
    std::uint32_t v = 0;
    // Assembled by shifts, lowest byte first, so the result does not depend on the host's byte
    // order.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{at_[i]} << (8 * i);
    at_ += 4;
    return v;
}

Result<std::span<const std::uint8_t>> Reader::block() {
    auto len = varint();
    if (!len) return tl::unexpected(len.error());
    // Compared with the remaining count before at_ moves, since adding a huge length could take
    // the pointer out of range.
    if (*len > static_cast<std::uint64_t>(end_ - at_)) return fail("length runs past the end of the message");
    // The span points into the input without copying, so the input must outlive it.
    std::span<const std::uint8_t> out(at_, static_cast<std::size_t>(*len));
    at_ += *len;
    return out;
}

Result<void> Reader::skip(Key key, int depth) {
    switch (key.type) {
        case WireType::Varint: {
            auto v = varint();
            if (!v) return tl::unexpected(v.error());
            return {};
        }
        case WireType::Fixed64:
            if (end_ - at_ < 8) return fail("truncated fixed64 value");
            at_ += 8;
            return {};
        case WireType::Len: {
            auto b = block();
            if (!b) return tl::unexpected(b.error());
            return {};
        }
        case WireType::Fixed32:
            if (end_ - at_ < 4) return fail("truncated fixed32 value");
            at_ += 4;
            return {};
        case WireType::EndGroup: return fail("unexpected end-group key");
        case WireType::StartGroup: {
            // Bounds the recursion: a group inside depth 99 is still read, one inside depth 100
            // fails.
            if (depth + 1 > kMaxDepth) return fail("nesting deeper than 100");
            for (;;) {
                if (at_end()) return fail("group without its end key");
                auto inner = this->key();
                if (!inner) return tl::unexpected(inner.error());
                // Tested before the recursive skip, which rejects every end-group key. The number
                // must match too: group 5 closed by an end key for 6 fails.
                if (inner->type == WireType::EndGroup) {
                    if (inner->number != key.number) return fail("unexpected end-group key");
                    return {};
                }
                auto skipped = skip(*inner, depth + 1);
                if (!skipped) return skipped;
            }
        }
    }
    return fail("invalid wire type");
}

void Writer::varint(std::uint64_t v) {
    // The high bit marks that more bytes follow: 300 goes out as AC 02, and 0 still takes one
    // byte.
    while (v >= 0x80) {
        out_.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::fixed32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

const char* type_name(WireType type) {
    switch (type) {
        case WireType::Varint: return "varint";
        case WireType::Fixed64: return "fixed64";
        case WireType::Len: return "length-delimited";
        case WireType::StartGroup: return "start-group";
        case WireType::EndGroup: return "end-group";
        case WireType::Fixed32: return "fixed32";
    }
    return "?";
}

}  // namespace palvory::proto::wire
