/*
 * Loads once at construction; after that each writer changes the value under mutex_ and saves from
 * a copy with only save_mutex_ held.
 */
#include "app/src/runtime/state/system_config.hpp"

#include <mutex>

namespace wrenfold::state::store {

SystemConfig::SystemConfig(std::filesystem::path path, Saver saver)
    : path_(std::move(path)), saver_(std::move(saver)) {
    auto loaded = load_with_outcome(path_);
    config_ = std::move(loaded.config);
    back_up_first_ = loaded.outcome == LoadOutcome::ReadFailed || loaded.outcome == LoadOutcome::ParseFailed;
}

WrenfoldConfig SystemConfig::snapshot() const {
    std::shared_lock lock(mutex_);
    return config_;
}

SaveResult SystemConfig::update(const Mutation& mutation) {
    std::lock_guard turn(save_mutex_);
    WrenfoldConfig changed;
    {
        std::unique_lock lock(mutex_);
        mutation(config_);
        changed = config_;
    }
    return save(changed);
}

SaveResult SystemConfig::replace(WrenfoldConfig config) {
    std::lock_guard turn(save_mutex_);
    {
        std::unique_lock lock(mutex_);
        // Copied, not moved, because the argument is still needed for the save outside the lock.
        config_ = config;
    }
    return save(config);
}

SaveResult SystemConfig::save(const WrenfoldConfig& config) {
    if (back_up_first_) {
        // Without a copy the user's file is not overwritten.
        if (auto kept = back_up(path_); !kept) return kept;
        // Cleared only once the copy exists, so a failed backup is tried again at the next save. A
        // failing saver_ does not set it again.
        back_up_first_ = false;
    }
    return saver_(path_, config);
}

}  // namespace wrenfold::state::store
