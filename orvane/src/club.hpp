#pragma once
// The nineteen clubs, in the one order that the shot model and the devices share (driver
// first, putter last). What a club is called, in codes or device bytes, belongs to whoever
// names it.

#include <cstddef>
#include <cstdint>

namespace orvane::club {

enum class Club : std::uint8_t {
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

}  // namespace orvane::club
