/*
 * Translates a club to and from its list position, its short text and the code and category bytes
 * used for the device. Rows are found by position, so their order must match all_clubs.
 */
#include "quindle/src/club.hpp"

namespace quindle::club {
namespace {

struct Row {
    std::string_view text;
    std::uint8_t code;
    std::uint8_t category;
};

// A code is unique only within its category: 3 is "3w" in category 1 and "3i" in category 2, so
// from_code compares both.
constexpr std::array<Row, club_count> rows{{
    {"Dr", 1, 0},  {"3w", 3, 1},  {"5w", 5, 1},  {"7w", 7, 1},  {"3h", 13, 1}, {"4h", 14, 1}, {"5h", 15, 1},
    {"3i", 3, 2},  {"4i", 4, 2},  {"5i", 5, 2},  {"6i", 6, 2},  {"7i", 7, 2},  {"8i", 8, 2},  {"9i", 9, 2},
    {"PW", 10, 2}, {"GW", 11, 2}, {"SW", 12, 2}, {"LW", 13, 2}, {"Pt", 1, 3},
}};

}  // namespace

std::optional<Club> from_position(std::size_t p) {
    if (p >= club_count) return std::nullopt;
    return all_clubs[p];
}

std::string_view text(Club c) { return rows[position(c)].text; }
std::uint8_t wire_code(Club c) { return rows[position(c)].code; }
std::uint8_t wire_category(Club c) { return rows[position(c)].category; }

std::optional<Club> from_code(std::uint8_t code, std::uint8_t category) {
    for (std::size_t i = 0; i < club_count; ++i) {
        if (rows[i].code == code && rows[i].category == category) return all_clubs[i];
    }
    return std::nullopt;
}

}  // namespace quindle::club
