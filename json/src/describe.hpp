#pragma once
// The fixed error texts of the readers and the words that describe an unexpected value.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/src/value.hpp"

namespace json {

// What was found where something else was expected: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map", "unit".
struct Unexpected {
    std::string text;
    static Unexpected null() { return {"null"}; }
    static Unexpected boolean(bool b) { return {std::string("boolean `") + (b ? "true" : "false") + "`"}; }
    static Unexpected integer(std::uint64_t u);
    static Unexpected integer(std::int64_t i);
    static Unexpected number(const Number& n);
    static Unexpected floating(double f);
    static Unexpected string(std::string_view s);
    static Unexpected sequence() { return {"sequence"}; }
    static Unexpected map() { return {"map"}; }
    static Unexpected of(const Value& v);
};

// A text in double quotes, with backslash escapes for quotes, backslashes and control
// characters (\n, \t, \r, \0, \u{1b}).
std::string quoted(std::string_view s);

std::string invalid_type(const Unexpected& found, std::string_view expected);
std::string invalid_value(const Unexpected& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected);
// "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> words);
// "struct X with N elements" ("1 element")
std::string with_elements(std::string_view record, std::size_t n);
// "N elements in sequence" ("1 element in sequence")
std::string elements_in_sequence(std::size_t n);

}  // namespace json
