#pragma once
// Raw bytes from a peer as text for log lines.

#include <string>
#include <string_view>

namespace wrenfold::text {

// The bytes as UTF-8 text, each invalid sequence (its longest valid-looking prefix, or one
// byte) replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace wrenfold::text
