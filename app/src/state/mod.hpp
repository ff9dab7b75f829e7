#pragma once
// The shared application state: the configuration handle, the game state and the registry
// of running actors.

#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/src/actors/actor.hpp"
#include "app/src/bus/shutdown_flag.hpp"
#include "app/src/state/game.hpp"
#include "app/src/state/system_config.hpp"

namespace wrenfold::state {

class SystemState {
public:
    // Loads the configuration at `path`; the game state starts with every value absent.
    static std::pair<std::shared_ptr<SystemState>, game::GameStateWriter> create(const std::filesystem::path& path);

    config::SystemConfig& config() { return config_; }
    const config::SystemConfig& config() const { return config_; }
    const game::GameState& game() const { return game_; }

    // Registry. The registry's lock may be followed by the configuration's, never the other
    // way round; stop() and reconfigure() therefore must not register or remove actors.
    void register_actor(std::string id, std::unique_ptr<actors::Actor> actor, bus::SharedShutdownFlag flag);
    std::unique_ptr<actors::Actor> remove_actor(const std::string& id);
    void stop_actor(const std::string& id);
    std::optional<bool> reconfigure_actor(const std::string& id, const std::shared_ptr<SystemState>& state,
                                          const bus::BusSender& sender);
    std::vector<std::string> actor_ids() const;

    SystemState(std::filesystem::path path, game::GameState game);

private:
    struct Entry {
        std::unique_ptr<actors::Actor> actor;
        bus::SharedShutdownFlag flag;
    };

    config::SystemConfig config_;
    game::GameState game_;
    mutable std::shared_mutex registry_mutex_;
    std::unordered_map<std::string, Entry> registry_;
};

}  // namespace wrenfold::state
