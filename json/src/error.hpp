#pragma once
// The codec's error value: one message text, where it happened in the input, and which
// fields were being read when it happened.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace json {

enum class ErrorCategory {
    Syntax,  // malformed JSON text
    Eof,     // the input ended inside a value
    Data,    // well-formed JSON that does not fit the record
};

// One step of the path to a failing field: an object key or an array position.
using PathSegment = std::variant<std::string, std::size_t>;

struct Error {
    std::string message;
    ErrorCategory category = ErrorCategory::Data;
    std::size_t line = 0;  // 0: no position known (read from a parsed value)
    std::size_t column = 0;
    // Innermost segment first; readers append as the error travels outwards.
    std::vector<PathSegment> path_rev;

    Error() = default;
    explicit Error(std::string msg, ErrorCategory cat = ErrorCategory::Data)
        : message(std::move(msg)), category(cat) {}
    static Error data(std::string message) { return Error(std::move(message)); }

    bool has_position() const { return line != 0; }
    bool is_eof() const { return category == ErrorCategory::Eof; }

    // The message, with " at line L column C" when the position is known.
    std::string text() const;
    // "club.face_angle", "chipping_clubs[3]"; empty at the top level.
    std::string path() const;
    // The path-reporting form: "path: text", or the text alone at the top level.
    std::string text_with_path() const;
};

}  // namespace json
