#pragma once
// Device texts: bytes from the device become valid UTF-8 before anything shows them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quindle::text {

// Decodes bytes as UTF-8, replacing each invalid sequence (its longest start that could have
// become valid, or one byte) with U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);
std::string lossy_utf8(std::string_view bytes);

// A trimmed copy without leading and trailing white space in the Unicode sense.
std::string_view trim_unicode_space(std::string_view s);

// Equal ignoring the case of ASCII letters (lengths must match).
bool equal_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace quindle::text
