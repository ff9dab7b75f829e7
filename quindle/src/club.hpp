#pragma once
// The clubs the device knows (the shot model's clubs, in the same order), with the text, code
// and category bytes that select each one on the device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane/src/club.hpp"

namespace quindle::club {

using Club = orvane::club::Club;
using orvane::club::club_count;

inline constexpr std::array<Club, club_count> all_clubs{
    Club::Driver,  Club::Wood3, Club::Wood5,         Club::Wood7,    Club::Hybrid3,   Club::Hybrid4, Club::Hybrid5,
    Club::Iron3,   Club::Iron4, Club::Iron5,         Club::Iron6,    Club::Iron7,     Club::Iron8,   Club::Iron9,
    Club::PitchingWedge, Club::GapWedge, Club::SandWedge, Club::LobWedge, Club::Putter};

constexpr std::size_t position(Club c) { return static_cast<std::size_t>(c); }
// The club at a position of the shared order (0 = driver ... 18 = putter); none past the end.
std::optional<Club> from_position(std::size_t position);

// "Dr", "3w", "7i", "PW", "Pt".
std::string_view text(Club c);
std::uint8_t wire_code(Club c);
std::uint8_t wire_category(Club c);

// The club with exactly this code and category; a code alone is ambiguous (3-wood, 3-iron).
std::optional<Club> from_code(std::uint8_t code, std::uint8_t category);

// The handedness byte of a club selection.
enum class Handed : std::uint8_t { Right = 0, Left = 1 };

constexpr std::uint8_t wire_code(Handed h) { return static_cast<std::uint8_t>(h); }

}  // namespace quindle::club
