#pragma once
// Clubs and the game-state records sent to clients.

#include <optional>
#include <string>
#include <string_view>

#include "model/src/config/values.hpp"
#include "orvane/src/club.hpp"
#include "orvane/src/enums.hpp"

namespace wrenfold::game_state {

using Club = orvane::club::Club;
using orvane::club::club_count;

// The two-letter code ("DR", "7I", "PT"): the display and serialised form.
std::string_view code(Club club);

// Lenient reading (Club::from_code) of club texts from outside ("w3", "52", "p"); none when nothing matches.
std::optional<Club> from_code(std::string_view text);

// The selected club.
struct ClubInfo {
    Club club = Club::Driver;

    friend bool operator==(const ClubInfo&, const ClubInfo&) = default;
};

struct PlayerInfo {
    std::optional<std::string> name;

    friend bool operator==(const PlayerInfo&, const PlayerInfo&) = default;
};

// A copy of the game state at one moment, as clients receive it when they connect. Every
// key is always written, null when unknown, in sorted order.
struct GameStateSnapshot {
    std::optional<PlayerInfo> player_info;
    std::optional<ClubInfo> club_info;
    std::optional<config::ShotDetectionMode> mode;
    std::optional<orvane::message::Handedness> handed;

    friend bool operator==(const GameStateSnapshot&, const GameStateSnapshot&) = default;
};

}  // namespace wrenfold::game_state
