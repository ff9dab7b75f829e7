#pragma once
// The shared application state: the configuration handle and the game state.

#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/src/runtime/state/game.hpp"
#include "app/src/runtime/state/system_config.hpp"

namespace wrenfold::state {

class SystemState {
public:
    // Loads the configuration at `path`; the game state starts with every value absent.
    static std::pair<std::shared_ptr<SystemState>, game::GameStateWriter> create(const std::filesystem::path& path);

    store::SystemConfig& config() { return config_; }
    const store::SystemConfig& config() const { return config_; }
    const game::GameState& game() const { return game_; }

    SystemState(std::filesystem::path path, game::GameState game);

private:
    store::SystemConfig config_;
    game::GameState game_;
};

}  // namespace wrenfold::state
