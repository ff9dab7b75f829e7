/*
 * Copies text byte by byte, replacing control characters with visible escapes, so that a newline
 * in the input cannot start a new log line.
 */
#include "app/src/runtime/log_text.hpp"

#include <fmt/format.h>

namespace wrenfold::log {

std::string escape_for_log(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F, encoded as C2 80..C2 9F
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else out += static_cast<char>(c);
    }
    return out;
}

}  // namespace wrenfold::log
