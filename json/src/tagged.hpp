#pragma once
// Internally tagged variants: one JSON object whose tag member ("kind", "type") names the
// alternative and whose other members are that alternative's fields. The tag may stand
// anywhere in the object, so the object is taken whole first and its fields are read from
// the buffered value afterwards; errors found there carry the place after the object.
//
// A variant opts in by specialising TaggedWords:
//   name          expected-value text ("internally tagged enum WrenfoldEvent")
//   tag           the tag key
//   words         one word per alternative, in declaration order
//   fallback      (optional) index of the alternative that takes every unknown word, written
//                 back as fallback_word
//   index_allowed (optional) whether an unsigned integer may name an alternative by position
//   names         (optional) the alternatives' names in texts, where a record that several
//                 variants share is named after this one ("struct variant VnpEvent::Alert")
//
// Each alternative is a record (record.hpp); one without fields takes any members.

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

#include "json/src/record.hpp"

namespace json {

template <class V>
struct TaggedWords;

template <class V>
concept TaggedVariant = requires {
    TaggedWords<V>::name;
    TaggedWords<V>::tag;
    TaggedWords<V>::words;
};

namespace detail {

template <class V>
constexpr std::size_t tagged_fallback() {
    if constexpr (requires { TaggedWords<V>::fallback; }) return TaggedWords<V>::fallback;
    else return static_cast<std::size_t>(-1);
}

template <class V>
constexpr bool tagged_index_allowed() {
    if constexpr (requires { TaggedWords<V>::index_allowed; }) return TaggedWords<V>::index_allowed;
    else return false;
}

// Resolves the tag's value to an alternative index.
template <class V>
bool resolve_tag(Cursor& c, const Value& tag, std::size_t& alt) {
    using W = TaggedWords<V>;
    const auto& words = W::words;
    if (const auto* s = tag.string()) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == *s) {
                alt = i;
                return true;
            }
        }
        if constexpr (tagged_fallback<V>() != static_cast<std::size_t>(-1)) {
            alt = tagged_fallback<V>();
            return true;
        }
        return c.fail(unknown_variant(*s, std::span<const std::string_view>(words.data(), words.size())));
    }
    if constexpr (tagged_index_allowed<V>()) {
        if (const auto* n = std::get_if<Number>(&tag.v); n && n->kind == Number::Kind::Unsigned) {
            if (n->u < words.size()) {
                alt = static_cast<std::size_t>(n->u);
                return true;
            }
            return c.fail(invalid_value(Unexpected::integer(n->u),
                                        "variant index 0 <= i < " + std::to_string(words.size())));
        }
    }
    return c.fail(invalid_type(Unexpected::of(tag), "variant identifier"));
}

// The name of alternative I in texts.
template <class V, std::size_t I>
constexpr std::string_view alternative_name() {
    if constexpr (requires { TaggedWords<V>::names; }) return TaggedWords<V>::names[I];
    else return record_name<std::variant_alternative_t<I, V>>;
}

template <class V, std::size_t I, class A>
bool read_alternative(ValueCursor& body, A& out) {
    if constexpr (field_count<A> == 0) {
        (void)body;
        (void)out;
        return true;
    } else if constexpr (alternative_name<V, I>() == record_name<A>) {
        // Through its codec, which a record may compile out of line.
        return Codec<A>::read(body, out);
    } else {
        return read_record(body, out, alternative_name<V, I>());
    }
}

template <class V, std::size_t... I>
bool read_alternative_at(ValueCursor& body, std::size_t alt, V& out, std::index_sequence<I...>) {
    bool ok = false;
    (void)((alt == I ? (ok = read_alternative<V, I>(body, out.template emplace<I>()), true) : false) || ...);
    return ok;
}

}  // namespace detail

template <TaggedVariant V>
std::string_view tag_word(const V& v) {
    using W = TaggedWords<V>;
    if constexpr (detail::tagged_fallback<V>() != static_cast<std::size_t>(-1)) {
        if (v.index() == W::fallback) return W::fallback_word;
    }
    return W::words[v.index()];
}

// The reader and writer of a tagged variant; Codec<V> is this unless a variant declares its
// codec out of line and defines it with this.
template <TaggedVariant V>
struct TaggedCodec {
    using W = TaggedWords<V>;

    static bool read(Cursor& c, V& out) {
        Kind k;
        if (!c.peek(k)) return false;
        if (k != Kind::Object && k != Kind::Array) return c.fail_type(W::name);
        const Value* v = c.take_value();
        if (!v) return false;

        std::size_t alt = 0;
        std::size_t skip = 0;
        if (const Object* members = v->object()) {
            bool found = false;
            for (std::size_t i = 0; i < members->size(); ++i) {
                if ((*members)[i].first != W::tag) continue;
                if (found) return c.fail(duplicate_field(W::tag));
                if (!detail::resolve_tag<V>(c, (*members)[i].second, alt)) return false;
                found = true;
                skip = i;
            }
            if (!found) return c.fail(missing_field(W::tag));
        } else {
            const Array& items = *v->array();
            if (items.empty()) return c.fail(missing_field(W::tag));
            if (!detail::resolve_tag<V>(c, items[0], alt)) return false;
            skip = 0;
        }

        ValueCursor body(*v, skip);
        if (!detail::read_alternative_at(body, alt, out, std::make_index_sequence<std::variant_size_v<V>>{})) {
            c.error() = body.take_error();
            c.place(c.error());
            return false;
        }
        return true;
    }

    static void write(Writer& w, const V& v) {
        w.begin_object();
        w.key(W::tag);
        w.string(tag_word(v));
        std::visit(
            [&](const auto& alt) {
                using A = std::decay_t<decltype(alt)>;
                if constexpr (detail::field_count<A> > 0) write_members(w, alt);
            },
            v);
        w.end_object();
    }
};

template <TaggedVariant V>
struct Codec<V, void> : TaggedCodec<V> {};

}  // namespace json
