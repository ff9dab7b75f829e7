/*
 * Checks text for well-formed UTF-8 and repairs text that is not, both by stepping from sequence
 * to sequence with utf8_sequence, whose 0 marks a byte that starts none.
 */
#include "json/src/utf8.hpp"

namespace json {

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

namespace {

std::string repaired(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // Copy the longest valid run at once.
        std::size_t j = i;
        while (j < s.size()) {
            const std::size_t len = utf8_sequence(s, j);
            if (len == 0) break;
            j += len;
        }
        out.append(s, i, j - i);
        if (j == s.size()) break;
        out += replacement_character;
        // Only the one bad byte is skipped: E2 82 41 gives two replacements, then A.
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string utf8_replacing(std::string_view s) { return repaired(s); }

}  // namespace json
