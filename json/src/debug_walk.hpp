#pragma once
// The debug text of a record, walked from the fields it declares for JSON:
//   Name { field: value, ... }, Some(value) / None, [a, b], {key: value}.
// How a plain value looks (a number, a text, an enum) is the caller's: `leaf(out, value)` is
// used for every value it accepts, before any of the shapes above.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "json/src/record.hpp"

namespace json {
namespace debug_detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_text_map = false;
template <class T, class... R>
inline constexpr bool is_text_map<std::map<std::string, T, R...>> = true;
template <class T, class... R>
inline constexpr bool is_text_map<std::unordered_map<std::string, T, R...>> = true;

}  // namespace debug_detail

template <class T, class Leaf>
void put_debug(std::string& out, const T& value, const Leaf& leaf) {
    if constexpr (requires { leaf(out, value); }) {
        leaf(out, value);
    } else if constexpr (debug_detail::is_optional<T>) {
        if (!value) {
            out += "None";
            return;
        }
        out += "Some(";
        put_debug(out, *value, leaf);
        out += ')';
    } else if constexpr (debug_detail::is_vector<T>) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ", ";
            put_debug(out, value[i], leaf);
        }
        out += ']';
    } else if constexpr (debug_detail::is_text_map<T>) {
        out += '{';
        bool first = true;
        for (const auto& [key, v] : value) {
            if (!first) out += ", ";
            first = false;
            put_debug(out, key, leaf);
            out += ": ";
            put_debug(out, v, leaf);
        }
        out += '}';
    } else {
        static_assert(RecordType<T>, "no debug text for this type: give the leaf an overload");
        std::string_view name = record_name<T>;
        if (name.starts_with("struct ")) name.remove_prefix(7);
        out += name;
        out += " { ";
        bool first = true;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (!first) out += ", ";
                        first = false;
                        out += f.shown_name();
                        out += ": ";
                        put_debug(out, value.*(f.member), leaf);
                    }(),
                    ...);
            },
            fields_of<T>());
        out += " }";
    }
}

template <class T, class Leaf>
std::string debug_text(const T& value, const Leaf& leaf) {
    std::string out;
    put_debug(out, value, leaf);
    return out;
}

}  // namespace json
