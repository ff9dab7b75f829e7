/*
 * Gives the JSON library the club codes and the field tables of the game-state records. The club
 * words also serve game_state.cpp, which uses them for display and for reading club texts.
 */
#pragma once
// The JSON form of clubs and of the game-state records.

#include <array>
#include <string_view>
#include <tuple>

#include "json/src/enumeration.hpp"
#include "json/src/record.hpp"
#include "model/src/config/values_json.hpp"
#include "model/src/game_state.hpp"

template <>
struct json::EnumWords<wrenfold::game_state::Club> {
    static constexpr std::string_view name = "enum Club";
    // from_code tries these words before its own extra spellings: "7I" is found here, "I7" only
    // there.
    static constexpr std::array<std::string_view, 19> words{"DR", "3W", "5W", "7W", "3H", "4H", "5H",
                                                            "3I", "4I", "5I", "6I", "7I", "8I", "9I",
                                                            "PW", "GW", "SW", "LW", "PT"};
};

template <>
struct json::RecordFields<wrenfold::game_state::ClubInfo> {
    static constexpr std::string_view name = "struct ClubInfo";
    static constexpr auto fields() {
        using R = wrenfold::game_state::ClubInfo;
        return std::tuple{json::required("club", &R::club)};
    }
};

template <>
struct json::RecordFields<wrenfold::game_state::PlayerInfo> {
    static constexpr std::string_view name = "struct PlayerInfo";
    static constexpr auto fields() {
        using R = wrenfold::game_state::PlayerInfo;
        // Unlike the snapshot's fields, the name is not marked to be written as null when absent.
        return std::tuple{json::optional("name", &R::name)};
    }
};

template <>
struct json::RecordFields<wrenfold::game_state::GameStateSnapshot> {
    static constexpr std::string_view name = "struct GameStateSnapshot";
    // The fields below are listed in declaration order, so the sorted output depends on this flag:
    // club_info, handed, mode, player_info.
    static constexpr bool sorted_keys = true;
    static constexpr auto fields() {
        using R = wrenfold::game_state::GameStateSnapshot;
        return std::tuple{json::optional("player_info", &R::player_info).null_when_absent(),
                          json::optional("club_info", &R::club_info).null_when_absent(),
                          json::optional("mode", &R::mode).null_when_absent(),
                          json::optional("handed", &R::handed).null_when_absent()};
    }
};
