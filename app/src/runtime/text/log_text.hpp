#pragma once
// Text from a peer or a client (a simulator's message, a WebSocket client's name) on its way
// into a log line: control characters are escaped so that nobody can forge or break log lines,
// and the text is cut to a bound so that one line stays one line's worth of log.

#include <cstddef>
#include <string>
#include <string_view>

namespace wrenfold::text {

// A message or payload from a peer.
inline constexpr std::size_t kLogTextBytes = 2048;
// A name or an id from a peer.
inline constexpr std::size_t kLogNameBytes = 128;

// "\n", "\r", "\t" and "\\u{..}" for the other C0 controls, DEL and the C1 controls;
// everything else, invalid UTF-8 included, is kept. When the escaped text would pass
// `max_bytes`, it ends at the last whole character within them, followed by "… (N bytes)"
// with the length of the whole text.
std::string escape_for_log(std::string_view text, std::size_t max_bytes = kLogTextBytes);

}  // namespace wrenfold::text
