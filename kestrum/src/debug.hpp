#pragma once
// Structural debug forms of the wire records: "Name { field: value, ... }", numbers in their
// plain shortest form (doubles keep ".0" and never use an exponent), texts quoted, byte
// arrays and lists in brackets, optional values as Some(...) or None.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/src/describe.hpp"
#include "json/src/number.hpp"

namespace kestrum::debug {

template <class T>
std::string value(const T& v);
template <class T>
std::string value(const std::optional<T>& v);

template <class T>
concept HasDebug = requires(const T& t) {
    { t.debug() } -> std::convertible_to<std::string>;
};

template <class List>
std::string list(const List& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += value(item);
    }
    out += ']';
    return out;
}

template <class T>
std::string value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        return json::format_plain_with_point(v);
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(v));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return json::quoted(std::string_view(v));
    } else if constexpr (HasDebug<T>) {
        return v.debug();
    } else {
        return list(v);
    }
}

template <class T>
std::string value(const std::optional<T>& v) {
    return v ? "Some(" + value(*v) + ")" : std::string("None");
}

// Builds "Name { a: 1, b: 2 }" ("Name" alone without fields).
class Struct {
public:
    explicit Struct(std::string_view name) : out_(name) {}

    template <class T>
    Struct& field(std::string_view name, const T& v) {
        return raw(name, value(v));
    }
    Struct& raw(std::string_view name, const std::string& text) {
        out_ += any_ ? ", " : " { ";
        any_ = true;
        out_ += name;
        out_ += ": ";
        out_ += text;
        return *this;
    }
    std::string finish() { return any_ ? out_ + " }" : out_; }

private:
    std::string out_;
    bool any_ = false;
};

// "Kind(inner)".
inline std::string tuple(std::string_view kind, const std::string& inner) {
    return std::string(kind) + "(" + inner + ")";
}

// Bytes as two upper-case hexadecimal digits each, joined by `sep`, at most `limit` bytes.
std::string hex(const std::uint8_t* data, std::size_t size, std::string_view sep = {});

}  // namespace kestrum::debug
