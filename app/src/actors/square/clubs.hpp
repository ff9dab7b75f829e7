#pragma once
// The shot model's clubs and the device's clubs list the same nineteen clubs in one order.

#include "model/src/game_state.hpp"
#include "quindle/src/club.hpp"

namespace wrenfold::actors::square {

inline quindle::club::Club device_club(game_state::Club club) {
    return quindle::club::all_clubs[static_cast<std::size_t>(club)];
}

static_assert(game_state::club_count == quindle::club::club_count);

}  // namespace wrenfold::actors::square
