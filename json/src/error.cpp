/*
 * Renders an Error for display: the detail with any known position, the path, or both joined.
 */
#include "json/src/error.hpp"

#include <string>

namespace json {

std::string Error::text() const {
    if (!has_position()) return detail;
    return detail + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Error::path() const {
    std::string out;
    // Segments are stored innermost first, so they are walked backwards: {3, "clubs"} gives
    // "clubs[3]". A dot precedes only keys that follow something.
    for (auto it = path_rev.rbegin(); it != path_rev.rend(); ++it) {
        if (const auto* key = std::get_if<std::string>(&*it)) {
            if (!out.empty()) out += '.';
            out += *key;
        } else {
            out += '[';
            out += std::to_string(std::get<std::size_t>(*it));
            out += ']';
        }
    }
    return out;
}

std::string Error::text_with_path() const {
    auto p = path();
    if (p.empty()) return text();
    return p + ": " + text();
}

}  // namespace json
