#pragma once
// Clubs and the game-state records sent to clients.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/src/enumeration.hpp"
#include "json/src/record.hpp"
#include "model/src/config/values.hpp"
#include "orvane/src/message.hpp"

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

namespace wrenfold::game_state {

// The selected club.
struct ClubInfo {
    Club club = Club::Driver;

    static constexpr std::string_view json_name = "struct ClubInfo";
    static constexpr auto json_fields() { return std::tuple{json::required("club", &ClubInfo::club)}; }
    friend bool operator==(const ClubInfo&, const ClubInfo&) = default;
};

struct PlayerInfo {
    std::optional<std::string> name;

    static constexpr std::string_view json_name = "struct PlayerInfo";
    static constexpr auto json_fields() { return std::tuple{json::optional("name", &PlayerInfo::name)}; }
    friend bool operator==(const PlayerInfo&, const PlayerInfo&) = default;
};

// A copy of the game state at one moment, as clients receive it when they connect. Every
// key is always written, null when unknown, in sorted order.
struct GameStateSnapshot {
    std::optional<PlayerInfo> player_info;
    std::optional<ClubInfo> club_info;
    std::optional<config::ShotDetectionMode> mode;
    std::optional<orvane::message::Handedness> handed;

    static constexpr std::string_view json_name = "struct GameStateSnapshot";
    static constexpr bool json_sorted_keys = true;
    static constexpr auto json_fields() {
        return std::tuple{json::optional("player_info", &GameStateSnapshot::player_info).null_when_absent(),
                          json::optional("club_info", &GameStateSnapshot::club_info).null_when_absent(),
                          json::optional("mode", &GameStateSnapshot::mode).null_when_absent(),
                          json::optional("handed", &GameStateSnapshot::handed).null_when_absent()};
    }
    friend bool operator==(const GameStateSnapshot&, const GameStateSnapshot&) = default;
};

}  // namespace wrenfold::game_state
