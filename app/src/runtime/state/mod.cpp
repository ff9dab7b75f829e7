/*
 * Joins the configuration handle to the read side of the game state, and passes the write side to
 * the caller without keeping it.
 */
#include "app/src/runtime/state/mod.hpp"

namespace wrenfold::state {

SystemState::SystemState(std::filesystem::path path, game::GameState game)
    : config_(std::move(path)), game_(std::move(game)) {}

std::pair<std::shared_ptr<SystemState>, game::GameStateWriter> SystemState::create(
    const std::filesystem::path& path) {
    auto [game, writer] = game::GameState::create();
    return {std::make_shared<SystemState>(path, std::move(game)), std::move(writer)};
}

}  // namespace wrenfold::state
