/*
 * Checks how from_code reads short club texts: letter case and the order of letter and digit do
 * not matter.
 */
#include <gtest/gtest.h>

#include "app/src/game_state.hpp"

namespace {

using wrenfold::game_state::Club;
using wrenfold::game_state::from_code;

TEST(Club, FromCodeIsLenient) {
    struct Case {
        const char* text;
        std::optional<Club> club;
    };
    // Lenient does not mean trimming or guessing: " DR" and "DRIVER" give no club, and neither
    // does 48, though 52, 56 and 60 do.
    const Case cases[] = {
        {"3w", Club::Wood3}, {"W3", Club::Wood3},  {"w3", Club::Wood3},      {"i7", Club::Iron7},
        {"7I", Club::Iron7}, {"p", Club::Putter},  {"P", Club::Putter},      {"pt", Club::Putter},
        {"PT", Club::Putter}, {"52", Club::GapWedge}, {"60", Club::LobWedge}, {"56", Club::SandWedge},
        {"", std::nullopt},  {" DR", std::nullopt}, {"DR ", std::nullopt},   {"DRIVER", std::nullopt},
        {"48", std::nullopt}, {"1W", std::nullopt}, {"PU", std::nullopt},    {"\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(from_code(c.text), c.club) << c.text;
}

}  // namespace
