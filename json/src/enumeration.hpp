/*
 * Converts between enumerators and words by their index in EnumWords<E>::words, and builds the
 * JSON codec on that. Codec::read peeks at the kind, gets the word from a string or an object key,
 * and leaves it to lookup to store the enumerator or record the error.
 */
#pragma once
// Enumerations written as one word. A type opts in by specialising EnumWords with its
// expected-value name and its words in declaration order (the enumerators must be 0..N-1).
//
// Reading accepts the exact word as a string, or an object whose single key is the word
// and whose value is null.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "json/src/codec.hpp"

namespace json {

// Left undefined so that a type without a specialisation fails WordEnum.
template <class E>
struct EnumWords;

template <class E>
concept WordEnum = requires {
    EnumWords<E>::name;
    EnumWords<E>::words;
};

// The enumerator's number is used as an index unchecked, so it must be below words.size().
template <WordEnum E>
constexpr std::string_view word(E e) {
    return EnumWords<E>::words[static_cast<std::size_t>(e)];
}

// Compares exactly, including case. The first match wins, and `out` is untouched when nothing
// matches.
template <WordEnum E>
constexpr bool from_word(std::string_view w, E& out) {
    const auto& words = EnumWords<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == w) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

template <WordEnum E>
std::string unknown_word(std::string_view w) {
    const auto& words = EnumWords<E>::words;
    return unknown_variant(w, std::span<const std::string_view>(words.data(), words.size()));
}

template <WordEnum E>
struct Codec<E, void> {
    static bool lookup(Cursor& c, std::string_view w, E& out) {
        if (from_word(w, out)) return true;
        return c.fail(unknown_word<E>(w));
    }

    static bool read(Cursor& c, E& out) {
        Kind k;
        if (!c.peek(k)) return false;
        if (k == Kind::String) {
            std::string s;
            if (!c.take_string(s)) return false;
            return lookup(c, s, out);
        }
        // Text is read member by member, and a wrong shape is a syntax error; a parsed value is
        // taken whole and gives data errors instead.
        if (c.from_text()) {
            if (k != Kind::Object) return c.fail_syntax("expected value");
            if (!c.enter_object()) return false;
            std::string key;
            bool has;
            if (!c.next_key(key, has)) return false;
            // An empty object has no word to look up.
            if (!has) return c.fail_syntax("expected value");
            // The word is checked before its value is read, so an unknown word is reported even if
            // the value is also wrong.
            if (!lookup(c, key, out)) return false;
            Kind vk;
            if (!c.peek(vk)) return false;
            if (vk != Kind::Null) return c.fail_type("unit");
            if (!c.take_null()) return false;
            // The object must end here; a second key is refused even if it repeats the first.
            if (!c.next_key(key, has)) return false;
            if (has) return c.fail_syntax("expected value");
            return true;
        }
        if (k != Kind::Object) return c.fail_type("string or map");
        const Value* v = c.take_value();
        // The kind check above guarantees an object. The reference is valid only until the next
        // cursor operation.
        const Object& members = *v->object();
        // Counts members, so a repeated key also fails.
        if (members.size() != 1) return c.fail(invalid_value(Unexpected::map(), "map with a single key"));
        if (!lookup(c, members[0].first, out)) return false;
        if (!members[0].second.is_null())
            return c.fail(invalid_type(Unexpected::of(members[0].second), "unit"));
        return true;
    }

    static void write(Writer& w, E e) { w.string(word(e)); }
};

}  // namespace json
