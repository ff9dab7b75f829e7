/*
 * Builds the shared state and guards a map from id to actor and shutdown flag with one shared
 * mutex. Registering and removing take it exclusively, while stopping, reconfiguring and listing
 * share it, so those calls can overlap, even on the same actor. A stopped actor keeps its entry
 * until it is removed or replaced.
 */
#include "app/src/state/mod.hpp"

namespace wrenfold::state {

SystemState::SystemState(std::filesystem::path path, game::GameState game)
    : config_(std::move(path)), game_(std::move(game)) {}

std::pair<std::shared_ptr<SystemState>, game::GameStateWriter> SystemState::create(
    const std::filesystem::path& path) {
    auto [game, writer] = game::GameState::create();
    return {std::make_shared<SystemState>(path, std::move(game)), std::move(writer)};
}

void SystemState::register_actor(std::string id, std::unique_ptr<actors::Actor> actor, bus::SharedShutdownFlag flag) {
    std::unique_lock lock(registry_mutex_);
    // A replaced entry is released under the lock; its actor is not stopped.
    registry_.insert_or_assign(std::move(id), Entry{std::move(actor), std::move(flag)});
}

std::unique_ptr<actors::Actor> SystemState::remove_actor(const std::string& id) {
    // Declared outside the locked block: ownership leaves the map under the lock, and the caller
    // can stop or destroy the actor without holding it.
    std::unique_ptr<actors::Actor> actor;
    {
        std::unique_lock lock(registry_mutex_);
        auto it = registry_.find(id);
        if (it == registry_.end()) return nullptr;
        actor = std::move(it->second.actor);
        registry_.erase(it);
    }
    return actor;
}

void SystemState::stop_actor(const std::string& id) {
    std::shared_lock lock(registry_mutex_);
    auto it = registry_.find(id);
    if (it == registry_.end()) return;
    // The flag goes up first, so it is already set when stop() runs, still under the shared lock.
    it->second.flag->set();
    it->second.actor->stop();
}

std::optional<bool> SystemState::reconfigure_actor(const std::string& id, const std::shared_ptr<SystemState>& state,
                                                   const bus::BusSender& sender) {
    std::shared_lock lock(registry_mutex_);
    auto it = registry_.find(id);
    // An unknown id gives nullopt, distinct from an actor that answers false.
    if (it == registry_.end()) return std::nullopt;
    return it->second.actor->reconfigure(state, sender);
}

std::vector<std::string> SystemState::actor_ids() const {
    std::shared_lock lock(registry_mutex_);
    std::vector<std::string> ids;
    ids.reserve(registry_.size());
    for (const auto& [id, entry] : registry_) ids.push_back(id);
    return ids;
}

}  // namespace wrenfold::state
