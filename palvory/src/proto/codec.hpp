/*
 * Converts records to and from wire bytes by walking the field list each record type supplies,
 * with member types choosing the code at compile time. Decoding runs from decode to merge, which
 * matches each key to a field and calls read_field; nested messages come back to merge with a
 * reader of their own block. Encoding makes two passes, encoded_len and then encode_to, and both
 * visit values through for_each_value. The passes must agree byte for byte, because nested lengths
 * are written ahead of their contents.
 */
#pragma once
// One encoder and one decoder for every message of the schema. A message is a plain record
// that lists its fields once, in ascending number order:
//
//     struct Tilt {
//         static constexpr std::string_view kName = "Tilt";
//         std::optional<float> roll;
//         std::optional<float> pitch;
//         static constexpr auto fields() { return std::tuple{field(1, "roll", &Tilt::roll), ...}; }
//     };
//
// Member types and their wire form (proto2):
//   std::optional<float>          fixed32          std::optional<Message>   length-delimited
//   std::optional<std::uint32_t>  varint           std::vector<Message>     one block per element
//   std::optional<std::int32_t>   varint (enums)   std::vector<int32/uint32> unpacked out, both in
//   std::optional<bool>           varint           std::uint32_t / int32_t   required: always written
//
// Decoding merges into the record it is given: a nested message that occurs twice is merged
// into the first, a scalar that occurs twice keeps the last value, repeated fields append.
// Unknown field numbers are skipped; a known number with a wire type its type cannot have fails.

#include <bit>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "palvory/src/proto/wire.hpp"

namespace palvory::proto::codec {

// Ties a field number and name to the member that stores it, so one list entry serves decoding,
// encoding and error paths.
template <class R, class M>
struct Field {
    std::uint32_t number;
    std::string_view name;
    M R::*member;
};

template <class R, class M>
constexpr Field<R, M> field(std::uint32_t number, std::string_view name, M R::*member) {
    return {number, name, member};
}

// The branches below test this to tell nested records from scalars, so a record lacking kName or
// fields() is not treated as a message.
template <class T>
concept Message = requires {
    { T::kName } -> std::convertible_to<std::string_view>;
    T::fields();
};

template <class T>
concept VarintScalar = std::same_as<T, std::uint32_t> || std::same_as<T, std::int32_t> || std::same_as<T, bool>;

template <class T>
concept Scalar = VarintScalar<T> || std::same_as<T, float>;

// Optional and Repeated tell a member's shape and give its element type, on which the reading and
// writing code branches.
template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
    using type = T;
};
template <class T>
struct Repeated : std::false_type {};
template <class T>
struct Repeated<std::vector<T>> : std::true_type {
    using type = T;
};

// ---- decoding

template <Message T>
wire::Result<void> merge(T& msg, wire::Reader& in, int depth);

namespace detail {

inline tl::unexpected<DecodeError> wrong_type(wire::WireType got) {
    return wire::fail(std::string("invalid wire type ") + wire::type_name(got) + " for this field");
}

// Keeps the low 32 bits for both integer types, so the sign-extended ten-byte form of -1 comes
// back as -1. For bool, any nonzero value is true.
template <VarintScalar T>
T from_varint(std::uint64_t v) {
    if constexpr (std::same_as<T, bool>) return v != 0;
    else if constexpr (std::same_as<T, std::uint32_t>) return static_cast<std::uint32_t>(v);
    else return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// The wire type is checked before anything is read, since it decides how many bytes the value
// occupies.
template <Scalar T>
wire::Result<T> read_scalar(wire::Key key, wire::Reader& in) {
    if constexpr (std::same_as<T, float>) {
        if (key.type != wire::WireType::Fixed32) return wrong_type(key.type);
        auto bits = in.fixed32();
        if (!bits) return tl::unexpected(bits.error());
        return std::bit_cast<float>(*bits);
    } else {
        if (key.type != wire::WireType::Varint) return wrong_type(key.type);
        auto v = in.varint();
        if (!v) return tl::unexpected(v.error());
        return from_varint<T>(*v);
    }
}

template <Message T>
wire::Result<void> read_message(T& msg, wire::Key key, wire::Reader& in, int depth) {
    if (key.type != wire::WireType::Len) return wrong_type(key.type);
    // The outermost record has depth 0, so nesting is accepted up to and including kMaxDepth. The
    // limit bounds the recursion through merge.
    if (depth + 1 > wire::kMaxDepth) return wire::fail("nesting deeper than 100");
    auto block = in.block();
    if (!block) return tl::unexpected(block.error());
    // The nested message gets a reader over its block alone, so its end is the block's end and it
    // cannot consume the fields that follow in the outer message.
    wire::Reader sub(*block);
    return merge(msg, sub, depth + 1);
}

// Handles one occurrence of a field. A required scalar or an optional one is overwritten, an
// optional message is merged into, and a vector grows.
template <class M>
wire::Result<void> read_field(M& dst, wire::Key key, wire::Reader& in, int depth) {
    if constexpr (Scalar<M>) {
        auto v = read_scalar<M>(key, in);
        if (!v) return tl::unexpected(v.error());
        // Assigned only after a successful read, so a failed one leaves the earlier value in
        // place.
        dst = *v;
        return {};
    } else if constexpr (Optional<M>::value) {
        using U = typename Optional<M>::type;
        if constexpr (Message<U>) {
            // Checked before emplace, so that a wrong wire type does not turn an absent message
            // into a present, empty one.
            if (key.type != wire::WireType::Len) return wrong_type(key.type);
            // Emplacing on a later occurrence too would discard the fields already merged from the
            // first.
            if (!dst) dst.emplace();
            return read_message(*dst, key, in, depth);
        } else {
            auto v = read_scalar<U>(key, in);
            if (!v) return tl::unexpected(v.error());
            dst = *v;
            return {};
        }
    } else {
        static_assert(Repeated<M>::value, "unsupported member type");
        using U = typename Repeated<M>::type;
        if constexpr (Message<U>) {
            if (key.type != wire::WireType::Len) return wrong_type(key.type);
            // Each occurrence starts a fresh element, and an empty block still adds one. If
            // reading it fails, the partly filled element stays in the vector.
            dst.emplace_back();
            return read_message(dst.back(), key, in, depth);
        } else {
            static_assert(VarintScalar<U>, "only varint scalars repeat in this schema");
            // The block is a run of varints without keys: 01 02 appends two elements. Packed and
            // unpacked occurrences of a field may mix, as both append to the same vector.
            if (key.type == wire::WireType::Len) {  // packed
                auto block = in.block();
                if (!block) return tl::unexpected(block.error());
                wire::Reader packed(*block);
                while (!packed.at_end()) {
                    auto v = packed.varint();
                    if (!v) return tl::unexpected(v.error());
                    dst.push_back(from_varint<U>(*v));
                }
                return {};
            }
            auto v = read_scalar<U>(key, in);
            if (!v) return tl::unexpected(v.error());
            dst.push_back(*v);
            return {};
        }
    }
}

}  // namespace detail

// Reads key and value pairs until the reader is empty. On failure the record keeps what was merged
// before the error, so a caller wanting all or nothing should use decode.
template <Message T>
wire::Result<void> merge(T& msg, wire::Reader& in, int depth) {
    while (!in.at_end()) {
        auto key = in.key();
        if (!key) return tl::unexpected(key.error());
        if (key->type == wire::WireType::EndGroup) return wire::fail("unexpected end-group key");
        bool known = false;
        wire::Result<void> result;
        auto try_field = [&](const auto& f) {
            if (f.number != key->number) return false;
            known = true;
            result = detail::read_field(msg.*(f.member), *key, in, depth);
            // Each level adds its step while the error travels outwards, so the path starts with
            // the innermost field and ends with the outermost.
            if (!result) result.error().path_rev.emplace_back(T::kName, f.name);
            return true;
        };
        // The fold stops at the first field that returns true. That happens on a failed read as
        // well, so the error is not mistaken for an unknown field.
        std::apply([&](const auto&... f) { (void)(try_field(f) || ...); }, T::fields());
        // An unknown field's value must still be consumed, or the next loop would take its bytes
        // for a key.
        if (!known) result = in.skip(*key, depth);
        if (!result) return result;
    }
    return {};
}

// Decodes a whole message from the all-absent record; no record at all on failure.
template <Message T>
wire::Result<T> decode(std::span<const std::uint8_t> bytes) {
    // A required field that never arrives keeps the value it gets here, and no error is raised for
    // it.
    T msg{};
    wire::Reader in(bytes);
    auto r = merge(msg, in, 0);
    if (!r) return tl::unexpected(std::move(r.error()));
    return msg;
}

// ---- encoding

template <Message T>
std::size_t encoded_len(const T& msg);
template <Message T>
void encode_to(const T& msg, wire::Writer& out);

namespace detail {

// Sign extension to 64 bits turns -1 into 0xFFFFFFFFFFFFFFFF, from which from_varint recovers it
// by its low 32 bits.
template <VarintScalar T>
std::uint64_t to_varint(T v) {
    if constexpr (std::same_as<T, bool>) return v ? 1 : 0;
    else if constexpr (std::same_as<T, std::uint32_t>) return v;
    else return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));  // negative: ten bytes
}

// Must mirror write_value branch by branch. A message holding one float in field 1 takes 1 + 4 = 5
// bytes; nested as field 1 of another, it takes 1 + 1 + 5 = 7.
template <class U>
std::size_t value_len(std::uint32_t number, const U& v) {
    if constexpr (std::same_as<U, float>) return wire::key_size(number) + 4;
    else if constexpr (VarintScalar<U>) return wire::key_size(number) + wire::varint_size(to_varint(v));
    else {
        const std::size_t n = encoded_len(v);
        return wire::key_size(number) + wire::varint_size(n) + n;
    }
}

template <class U>
void write_value(std::uint32_t number, const U& v, wire::Writer& out) {
    if constexpr (std::same_as<U, float>) {
        out.key(number, wire::WireType::Fixed32);
        out.fixed32(std::bit_cast<std::uint32_t>(v));
    } else if constexpr (VarintScalar<U>) {
        out.key(number, wire::WireType::Varint);
        out.varint(to_varint(v));
    } else {
        out.key(number, wire::WireType::Len);
        // The length goes out before the contents, so it is computed afresh here, once for each
        // enclosing level. A value differing from what encode_to writes would shift every later
        // field for the reader.
        out.varint(encoded_len(v));
        encode_to(v, out);
    }
}

// Decides which values exist on the wire: none for an absent optional or an empty vector. An
// optional scalar set to zero is still present and gets written.
template <class M, class F>
void for_each_value(const M& member, F&& f) {
    if constexpr (Optional<M>::value) {
        if (member) f(*member);
    } else if constexpr (Repeated<M>::value) {
        for (const auto& v : member) f(v);
    } else {
        f(member);  // required: always present
    }
}

}  // namespace detail

// Counts the contents only; the key and length in front of a nested message are added by
// value_len. A record with nothing present gives 0.
template <Message T>
std::size_t encoded_len(const T& msg) {
    std::size_t n = 0;
    std::apply(
        [&](const auto&... f) {
            (detail::for_each_value(msg.*(f.member), [&](const auto& v) { n += detail::value_len(f.number, v); }), ...);
        },
        T::fields());
    return n;
}

// Fields go out in the order fields() lists them, which is why that list has to be ascending.
template <Message T>
void encode_to(const T& msg, wire::Writer& out) {
    std::apply(
        [&](const auto&... f) {
            (detail::for_each_value(msg.*(f.member), [&](const auto& v) { detail::write_value(f.number, v, out); }), ...);
        },
        T::fields());
}

// The record's wire bytes, in a buffer of exactly their length.
template <Message T>
std::vector<std::uint8_t> encode(const T& msg) {
    std::vector<std::uint8_t> out;
    // Sizing first lets the buffer be allocated once, before the writing pass fills it.
    out.reserve(encoded_len(msg));
    wire::Writer w(out);
    encode_to(msg, w);
    return out;
}

}  // namespace palvory::proto::codec
