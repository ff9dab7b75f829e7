#pragma once
// Text values in the debug text of bus records.

#include <string>
#include <string_view>

namespace wrenfold::message {

// The text in double quotes: \" \\ \t \r \n \0 for those characters, \u{hex} for every other
// control, invisible or combining character; everything printable, non-ASCII included, as it
// is.
std::string debug_quoted(std::string_view text);

}  // namespace wrenfold::message
