#pragma once
// Text from outside (a WebSocket client's name, a settings scope, a device's name) on its way
// into a log line: control characters are escaped so that nobody outside can forge or break
// log lines.

#include <string>
#include <string_view>

namespace wrenfold::log {

// "\n", "\r", "\t" and "\\u{..}" for the other C0 controls, DEL and the C1 controls;
// everything else, invalid UTF-8 included, is kept.
std::string escape_for_log(std::string_view text);

}  // namespace wrenfold::log
