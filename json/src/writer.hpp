#pragma once
// Compact JSON output: no blanks, members in the order the caller writes them.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/src/value.hpp"

namespace json {

class Writer {
public:
    Writer();

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);

    void null();
    void boolean(bool b);
    void integer(std::int64_t i);
    void unsigned_integer(std::uint64_t u);
    void number(double d);  // non-finite values as null
    void string(std::string_view s);
    // Already formatted JSON, inserted as one value.
    void raw(std::string_view json);
    // A string whose text `append(std::string&)` writes in place; the text must need no
    // escaping (printable ASCII other than the quote and the backslash).
    template <class Append>
    void plain_string(Append&& append) {
        before_value();
        out_ += '"';
        append(out_);
        out_ += '"';
    }
    void value(const Value& v);

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    std::string out_;
    std::string first_;  // per open container: 1 until its first member is written
    bool after_key_ = false;
};

// Appends s as a JSON string; bytes that are not valid UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view s);

std::string to_text(const Value& v);

}  // namespace json
