#pragma once
// The configuration file's pretty TOML form: the document's own keys first, then one
// [kind.id] table per section, a Square's calibration as its own sub-table right after it.
// Keys that are not bare are quoted and every string is escaped, so no key or text can
// change the document's structure.

#include <string>
#include <string_view>

#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::config {

std::string to_toml(const WrenfoldConfig& config);

// A key as written in the file: bare when it is non-empty and only A-Z a-z 0-9 _ -, else a
// quoted string.
void append_toml_key(std::string& out, std::string_view key);

// A basic string: quotes, backslashes and control characters escaped; bytes that are not
// valid UTF-8 become U+FFFD (the file must be valid UTF-8 to be read back).
void append_toml_string(std::string& out, std::string_view text);

}  // namespace wrenfold::config
