#pragma once
// The one error of a configuration file read: what went wrong, where in the file, and under
// which keys.

#include <cstddef>
#include <string>
#include <vector>

#include "json/src/error.hpp"

namespace wrenfold::config {

struct TomlError {
    enum class Code {
        Syntax,  // the text is not TOML (a key given twice included)
        Data,    // well-formed TOML that does not fit the configuration's records
    };
    Code code = Code::Data;
    std::string detail;  // the rule's own text: "missing field `bind`", "invalid value: ..."
    std::size_t line = 0;  // 1-based; 0 when the place is unknown
    std::size_t column = 0;
    std::vector<json::PathSegment> path;  // outermost first: mevo, 0, ball_type

    // "mevo.0.ball_type"; keys that are not bare are quoted as in the file.
    std::string key_path() const;
    // "TOML parse error at line 9, column 13 (mevo.0.ball_type): invalid value: integer `256`,
    // expected u8": the place first, the rule's text last.
    std::string text() const;
};

}  // namespace wrenfold::config
