#include "app/src/runtime/text/log_text.hpp"

#include <fmt/format.h>

namespace wrenfold::text {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The escaped form of the character (or stray byte) at `i`, and how many bytes it takes.
std::size_t escape_one(std::string_view text, std::size_t i, std::string& out) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
    else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
        // U+0080..U+009F, encoded as C2 80..C2 9F
        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
        return 2;
    } else {
        // A character whole, its continuation bytes with it, so a cut never splits one.
        std::size_t n = 1;
        if (c >= 0xc0)
            while (n < 4 && i + n < text.size() && is_continuation(static_cast<unsigned char>(text[i + n]))) ++n;
        out.append(text.substr(i, n));
        return n;
    }
    return 1;
}

}  // namespace

std::string escape_for_log(std::string_view text, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    for (std::size_t i = 0; i < text.size();) {
        const auto before = out.size();
        const auto n = escape_one(text, i, out);
        if (out.size() > max_bytes) {
            out.resize(before);
            return out + fmt::format("\u2026 ({} bytes)", text.size());
        }
        i += n;
    }
    return out;
}

}  // namespace wrenfold::text
