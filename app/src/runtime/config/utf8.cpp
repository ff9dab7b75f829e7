/*
 * Checks text for valid UTF-8 by stepping over one whole sequence at a time.
 */
#include "app/src/runtime/config/utf8.hpp"

#include "json/src/utf8.hpp"

namespace wrenfold::config {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) { return json::utf8_sequence(s, i); }

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence_length(s, i);
        // A zero length has to end the loop, since i would not advance.
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace wrenfold::config
