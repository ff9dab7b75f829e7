/*
 * Creates a reader and a writer over one shared record; a snapshot locks slot by slot, so it can
 * mix values from before and after a concurrent write.
 */
#include "app/src/runtime/state/game.hpp"

namespace wrenfold::state::game {

std::pair<GameState, GameStateWriter> GameState::create() {
    auto inner = std::make_shared<GameStateInner>();
    return {GameState(inner), GameStateWriter(inner)};
}

GameStateSnapshot GameState::snapshot() const {
    GameStateSnapshot s;
    s.player_info = inner_->player_info.get();
    if (auto club = inner_->club.get()) s.club_info = ClubInfo{*club};
    s.mode = inner_->mode.get();
    s.handed = inner_->handed.get();
    return s;
}

}  // namespace wrenfold::state::game
