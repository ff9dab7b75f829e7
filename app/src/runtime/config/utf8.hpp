#pragma once
// UTF-8 checks for text that goes to or comes from the configuration file.

#include <cstddef>
#include <string_view>

namespace wrenfold::config {

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 for ASCII), or 0 when the
// bytes there are not one (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// cut short).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

}  // namespace wrenfold::config
