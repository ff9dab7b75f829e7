#pragma once
// Text from a peer or a client (a simulator's message, a WebSocket client's name) on its way
// into a log line: control characters are escaped so that nobody can forge or break log lines.

#include <string>
#include <string_view>

namespace wrenfold::text {

// "\n", "\r", "\t" and "\\u{..}" for the other C0 controls, DEL and the C1 controls;
// everything else, invalid UTF-8 included, is kept.
std::string escape_for_log(std::string_view text);

}  // namespace wrenfold::text
