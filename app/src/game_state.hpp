#pragma once
// Clubs and the game-state records sent to clients.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "json/src/enumeration.hpp"

namespace wrenfold::game_state {

enum class Club {
    Driver,
    Wood3,
    Wood5,
    Wood7,
    Hybrid3,
    Hybrid4,
    Hybrid5,
    Iron3,
    Iron4,
    Iron5,
    Iron6,
    Iron7,
    Iron8,
    Iron9,
    PitchingWedge,
    GapWedge,
    SandWedge,
    LobWedge,
    Putter,
};

inline constexpr std::size_t club_count = 19;

// The two-letter code ("DR", "7I", "PT"): the display and serialised form.
std::string_view code(Club club);

// Lenient reading (Club::from_code) of club texts from outside ("w3", "52", "p"); none when nothing matches.
std::optional<Club> from_code(std::string_view text);

}  // namespace wrenfold::game_state

template <>
struct json::EnumWords<wrenfold::game_state::Club> {
    static constexpr std::string_view name = "enum Club";
    static constexpr std::array<std::string_view, 19> words{"DR", "3W", "5W", "7W", "3H", "4H", "5H",
                                                            "3I", "4I", "5I", "6I", "7I", "8I", "9I",
                                                            "PW", "GW", "SW", "LW", "PT"};
};
