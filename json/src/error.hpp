#pragma once
// The codec's error: what kind of fault, the reader's own description of it, where it happened
// in the input, and which fields were being read when it happened.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace json {

enum class Code {
    Syntax,  // malformed JSON text
    Eof,     // the input ended inside a value
    Data,    // well-formed JSON that does not fit the record
};

// One step of the path to a failing field: an object key or an array position.
using PathSegment = std::variant<std::string, std::size_t>;

struct Error {
    Code code = Code::Data;
    // The reader's description: "missing field `bind`", "trailing characters". The wording
    // varies within a code, so it is the text itself rather than a fixed one per code.
    std::string detail;
    std::size_t line = 0;  // 0: no position known (read from a parsed value)
    std::size_t column = 0;
    // Innermost segment first; readers append as the error travels outwards.
    std::vector<PathSegment> path_rev;

    static Error data(std::string detail) { return Error{Code::Data, std::move(detail)}; }

    bool has_position() const { return line != 0; }
    bool is_eof() const { return code == Code::Eof; }

    // The detail, with " at line L column C" when the position is known.
    std::string text() const;
    // "club.face_angle", "chipping_clubs[3]"; empty at the top level.
    std::string path() const;
    // The path-reporting form: "path: text", or the text alone at the top level.
    std::string text_with_path() const;
};

}  // namespace json
