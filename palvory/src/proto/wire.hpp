#pragma once
// The protocol-buffer wire format: keys, varints, fixed-width numbers and length-delimited
// blocks, read strictly (every malformation fails) and written in the canonical form.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "palvory/src/proto/decode_error.hpp"

namespace palvory::proto::wire {

enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, Len = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

// Messages and groups nested deeper than this fail to decode.
inline constexpr int kMaxDepth = 100;

struct Key {
    std::uint32_t number = 0;
    WireType type = WireType::Varint;
};

template <class T>
using Result = tl::expected<T, DecodeError>;

inline tl::unexpected<DecodeError> fail(std::string description) {
    return tl::unexpected(DecodeError{std::move(description), {}});
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : at_(in.data()), end_(in.data() + in.size()) {}

    bool at_end() const { return at_ == end_; }

    // At most ten bytes; bits beyond 64 are dropped.
    Result<std::uint64_t> varint();
    // A key that fits 32 bits, with a field number above 0 and a wire type up to 5.
    Result<Key> key();
    Result<std::uint32_t> fixed32();
    // A length varint and that many bytes.
    Result<std::span<const std::uint8_t>> block();
    // Skips the value of an unknown field; groups to their matching end key. `depth` is the
    // nesting of the enclosing message.
    Result<void> skip(Key key, int depth);

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void varint(std::uint64_t v);
    void key(std::uint32_t number, WireType type) { varint((std::uint64_t{number} << 3) | static_cast<std::uint8_t>(type)); }
    void fixed32(std::uint32_t v);

private:
    std::vector<std::uint8_t>& out_;
};

constexpr std::size_t varint_size(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}
constexpr std::size_t key_size(std::uint32_t number) { return varint_size(std::uint64_t{number} << 3); }

const char* type_name(WireType type);

}  // namespace palvory::proto::wire
