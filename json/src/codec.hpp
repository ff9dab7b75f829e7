/*
 * Turns JSON into C++ values and back, choosing the code from the static type at compile time. A
 * scalar reader peeks at the kind of the next value, reports a mismatch through the cursor, and
 * only then takes it; containers do the same and call the codec of their element type for what is
 * inside. A false return means reading must stop, with the reason kept in the cursor. On the way
 * out, vectors and maps append their index or key to that error, so its path is collected from the
 * innermost step outwards.
 */
#pragma once
// Type-driven readers and writers: Codec<T>::read(Cursor&, T&) and Codec<T>::write(Writer&,
// const T&). Primitive types, containers, optional values and boxed values live here;
// records (record.hpp), enumerations (enumeration.hpp) and tagged variants (tagged.hpp)
// add their own.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "json/src/cursor.hpp"
#include "json/src/writer.hpp"

namespace json {

// Declared but not defined, so using a type without a codec fails to compile. Enable is the slot
// in which a specialization can test a whole family of types, as the integer one does.
template <class T, class Enable = void>
struct Codec;

template <class T>
bool read(Cursor& c, T& out) {
    return Codec<T>::read(c, out);
}

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

template <>
struct Codec<bool> {
    static bool read(Cursor& c, bool& out) {
        Kind k;
        if (!c.peek(k)) return false;
        if (k != Kind::Bool) return c.fail_type("a boolean");
        return c.take_bool(out);
    }
    static void write(Writer& w, bool b) { w.boolean(b); }
};

template <>
struct Codec<std::string> {
    static bool read(Cursor& c, std::string& out) {
        Kind k;
        if (!c.peek(k)) return false;
        if (k != Kind::String) return c.fail_type("a string");
        return c.take_string(out);
    }
    static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<double> {
    static bool read(Cursor& c, double& out) {
        Kind k;
        if (!c.peek(k)) return false;
        if (k != Kind::Number) return c.fail_type("f64");
        Number n;
        if (!c.take_number(n)) return false;
        // Integers are accepted as well: 42 arrives as an unsigned Number and is converted here.
        out = n.as_double();
        return true;
    }
    static void write(Writer& w, double d) { w.number(d); }
};

// The type name shown in error messages. Integral types outside the list, such as plain char, are
// reported as i64, although the range check still uses their own limits.
template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else return "i64";
}

// Integers: only a JSON integer inside the type's range; 42.0 and 1e3 are floats.
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static bool read(Cursor& c, I& out) {
        constexpr auto name = integer_name<I>();
        Kind k;
        if (!c.peek(k)) return false;
        if (k != Kind::Number) return c.fail_type(name);
        Number n;
        if (!c.take_number(n)) return false;
        switch (n.kind) {
            // The text reader also delivers -0 and integers too large for 64 bits as floats, so
            // these are refused here even though they have no fraction.
            case Number::Kind::Float: return c.fail(invalid_type(Unexpected::floating(n.f), name));
            case Number::Kind::Unsigned:
                // Compared in 64 bits before the cast, which would otherwise drop high bits: for
                // u8, 256 would become 0 instead of an error.
                if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                    return c.fail(invalid_value(Unexpected::integer(n.u), name));
                out = static_cast<I>(n.u);
                return true;
            case Number::Kind::Signed:
                // The text reader uses Signed only for numbers below zero, which no unsigned type
                // can hold, so the value needs no comparison.
                if constexpr (std::is_unsigned_v<I>) {
                    return c.fail(invalid_value(Unexpected::integer(n.i), name));
                } else {
                    // For i8, -129 is refused and -128 passes.
                    if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
                        return c.fail(invalid_value(Unexpected::integer(n.i), name));
                    out = static_cast<I>(n.i);
                    return true;
                }
        }
        return false;
    }
    static void write(Writer& w, I v) {
        if constexpr (std::is_unsigned_v<I>) w.unsigned_integer(v);
        else w.integer(v);
    }
};

// Optional values: null reads as absent; an absent value writes null (records usually
// leave the member out instead).
template <class T>
struct Codec<std::optional<T>> {
    static bool read(Cursor& c, std::optional<T>& out) {
        Kind k;
        if (!c.peek(k)) return false;
        // Null has to be caught before the inner codec runs, because most inner types would report
        // it as a wrong type.
        if (k == Kind::Null) {
            out.reset();
            return c.take_null();
        }
        // The inner value is built first and read in place. If that read fails, out stays engaged
        // with whatever was read so far.
        out.emplace();
        return Codec<T>::read(c, *out);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) Codec<T>::write(w, *v);
        else w.null();
    }
};

// Boxed values: read and written as the value they hold.
template <class T>
struct Codec<std::unique_ptr<T>> {
    static bool read(Cursor& c, std::unique_ptr<T>& out) {
        // The box is allocated whatever comes next, so T's own codec decides whether null is
        // acceptable.
        out = std::make_unique<T>();
        return Codec<T>::read(c, *out);
    }
    static void write(Writer& w, const std::unique_ptr<T>& v) {
        if (v) Codec<T>::write(w, *v);
        else w.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static bool read(Cursor& c, std::vector<T>& out) {
        Kind k;
        if (!c.peek(k)) return false;
        if (k != Kind::Array) return c.fail_type("a sequence");
        if (!c.enter_array()) return false;
        // Cleared only after the kind check, so a value of the wrong type leaves the old contents
        // alone.
        out.clear();
        for (;;) {
            bool has;
            if (!c.next_element(has)) return false;
            if (!has) return true;
            // The element is added before it is read, to avoid a move. That is why its index below
            // is size() - 1: when the third element fails, the size is 3 and the path gets 2.
            out.emplace_back();
            if (!Codec<T>::read(c, out.back())) {
                c.error().path_rev.emplace_back(out.size() - 1);
                return false;
            }
        }
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<T>::write(w, e);
        w.end_array();
    }
};

// Maps keyed by text: a JSON object; a key given twice keeps the later value.
template <class M>
struct MapCodec {
    using V = typename M::mapped_type;
    static bool read(Cursor& c, M& out) {
        Kind k;
        if (!c.peek(k)) return false;
        if (k != Kind::Object) return c.fail_type("a map");
        if (!c.enter_object()) return false;
        out.clear();
        for (;;) {
            std::string key;
            bool has;
            if (!c.next_key(key, has)) return false;
            if (!has) return true;
            // A fresh value each time, so a repeated key replaces the earlier value whole instead
            // of being read over it.
            V value{};
            if (!Codec<V>::read(c, value)) {
                // The key can be moved from because this path returns at once; on success it is
                // still needed for the insert.
                c.error().path_rev.emplace_back(std::move(key));
                return false;
            }
            out.insert_or_assign(std::move(key), std::move(value));
        }
    }
    static void write(Writer& w, const M& m) {
        w.begin_object();
        for (const auto& [k, v] : m) {
            w.key(k);
            Codec<V>::write(w, v);
        }
        w.end_object();
    }
};

template <class V>
struct Codec<std::map<std::string, V>> : MapCodec<std::map<std::string, V>> {};
// Reads like the ordered map, but members are written in the container's iteration order, which is
// not sorted.
template <class V>
struct Codec<std::unordered_map<std::string, V>> : MapCodec<std::unordered_map<std::string, V>> {};

// Any JSON value, kept as it is.
template <>
struct Codec<Value> {
    static bool read(Cursor& c, Value& out) {
        // The cursor keeps ownership, and the text cursor reuses the same buffer for its next
        // call, so the value is copied out straight away.
        const Value* v = c.take_value();
        if (!v) return false;
        out = *v;
        return true;
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

}  // namespace json
