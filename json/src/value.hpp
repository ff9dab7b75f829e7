#pragma once
// An already parsed JSON value. Objects keep every member in document order, repeated
// keys included, so that readers over a parsed value can still report them.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace json {

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// A JSON number as it was read: non-negative integers, negative integers and floats stay
// apart so that error texts can say "integer `5`" or "floating point `5.0`".
struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    static Number of_unsigned(std::uint64_t v) { return {Kind::Unsigned, v, 0, 0}; }
    static Number of_signed(std::int64_t v) { return {Kind::Signed, 0, v, 0}; }
    static Number of_float(double v) { return {Kind::Float, 0, 0, v}; }
    double as_double() const;
    friend bool operator==(const Number&, const Number&) = default;
};

struct Value {
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v{nullptr};

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v(b) {}
    Value(Number n) : v(n) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(Array a) : v(std::move(a)) {}
    Value(Object o) : v(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
    const Object* object() const { return std::get_if<Object>(&v); }
    Object* object() { return std::get_if<Object>(&v); }
    const Array* array() const { return std::get_if<Array>(&v); }
    const std::string* string() const { return std::get_if<std::string>(&v); }

    friend bool operator==(const Value&, const Value&) = default;
};

// Collapses repeated keys of every object, the last occurrence winning (the behaviour of a
// reader that keeps members in a map).
void keep_last_members(Value& value);

}  // namespace json
