/*
 * Builds the phrases used in error messages and collapses repeated object keys. Unexpected::of
 * picks a phrase by the alternative a Value holds, passing numbers on to the overload for their
 * kind, and invalid_type and invalid_value set that phrase between fixed words. The functions
 * share no state; keep_last_members alone rewrites its argument in place.
 */
#include "json/src/describe.hpp"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "json/src/number.hpp"

namespace json {

// Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 has no exact double.
double Number::as_double() const {
    switch (kind) {
        case Kind::Unsigned: return static_cast<double>(u);
        case Kind::Signed: return static_cast<double>(i);
        case Kind::Float: return f;
    }
    return f;
}

// The last value wins but the key keeps its first place: {"a":1,"b":2,"a":3} becomes
// {"a":3,"b":2}. Recursion follows the nesting of the value.
void keep_last_members(Value& value) {
    if (auto* obj = value.object()) {
        Object kept;
        // Short strings may hold their characters inside the string object, so a reallocation
        // would leave the views in `where` dangling. The result never outgrows the input, so this
        // one reservation is enough.
        kept.reserve(obj->size());
        std::unordered_map<std::string_view, std::size_t> where;
        for (auto& member : *obj) {
            // Must come before the moves below, which empty the member.
            keep_last_members(member.second);
            auto found = where.find(member.first);
            if (found != where.end()) {
                // Only the value is replaced; the stored key stays put, so its view in `where`
                // remains valid.
                kept[found->second].second = std::move(member.second);
            } else {
                kept.push_back(std::move(member));
                // Keys live in `kept`, whose buffer was reserved up front and never moves.
                where.emplace(kept.back().first, kept.size() - 1);
            }
        }
        *obj = std::move(kept);
    } else if (auto* arr = std::get_if<Array>(&value.v)) {
        for (auto& e : *arr) keep_last_members(e);
    }
}

Unexpected Unexpected::integer(std::uint64_t u) { return {"integer `" + std::to_string(u) + "`"}; }
Unexpected Unexpected::integer(std::int64_t i) { return {"integer `" + std::to_string(i) + "`"}; }
Unexpected Unexpected::floating(double f) { return {"floating point `" + format_plain_with_point(f) + "`"}; }
Unexpected Unexpected::string(std::string_view s) { return {"string " + quoted(s)}; }

// Keeps integers out of the floating form, so large ones are printed with every digit.
Unexpected Unexpected::number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return integer(n.u);
        case Number::Kind::Signed: return integer(n.i);
        case Number::Kind::Float: return floating(n.f);
    }
    return floating(n.f);
}

// An alternative of Value that no overload accepts stops the build here. Arrays and objects are
// named by shape only, without their contents.
Unexpected Unexpected::of(const Value& v) {
    struct Visit {
        Unexpected operator()(std::nullptr_t) const { return Unexpected::null(); }
        Unexpected operator()(bool b) const { return Unexpected::boolean(b); }
        Unexpected operator()(const Number& n) const { return Unexpected::number(n); }
        Unexpected operator()(const std::string& s) const { return Unexpected::string(s); }
        Unexpected operator()(const Array&) const { return Unexpected::sequence(); }
        Unexpected operator()(const Object&) const { return Unexpected::map(); }
    };
    return std::visit(Visit{}, v.v);
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    // The unsigned type matters: as negative chars, bytes from 0x80 up would pass the `< 0x20`
    // test and be escaped. Here they are copied unchanged, which keeps UTF-8 text intact.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string invalid_type(const Unexpected& found, std::string_view expected) {
    return "invalid type: " + found.text + ", expected " + std::string(expected);
}

// For a value of an accepted type with unusable content, such as "invalid value: map, expected map
// with a single key".
std::string invalid_value(const Unexpected& found, std::string_view expected) {
    return "invalid value: " + found.text + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

// Words are inserted without escaping. One word stands alone in backticks, two are joined by "or",
// and longer lists keep the given order.
std::string one_of(std::span<const std::string_view> words) {
    std::string out;
    if (words.empty()) return "there are no variants";
    if (words.size() == 1) return "`" + std::string(words[0]) + "`";
    if (words.size() == 2) return "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
    out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += words[i];
        out += '`';
    }
    return out;
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
    // Handled here because one_of returns a whole clause for an empty list, which would not read
    // well after "expected".
    if (expected.empty()) return "unknown variant `" + std::string(word) + "`, there are no variants";
    return "unknown variant `" + std::string(word) + "`, expected " + one_of(expected);
}

// Zero takes the plural: "0 elements".
std::string with_elements(std::string_view record, std::size_t n) {
    return std::string(record) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace json
