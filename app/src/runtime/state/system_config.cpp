#include "app/src/runtime/state/system_config.hpp"

#include <mutex>

namespace wrenfold::state::config {

SystemConfig::SystemConfig(std::filesystem::path path) : path_(std::move(path)) {
    auto loaded = load_with_outcome(path_);
    config_ = std::move(loaded.config);
    back_up_first_ = loaded.outcome == LoadOutcome::ReadFailed || loaded.outcome == LoadOutcome::ParseFailed;
}

WrenfoldConfig SystemConfig::snapshot() const {
    std::shared_lock lock(mutex_);
    return config_;
}

SaveResult SystemConfig::update(const Mutation& mutation) {
    std::unique_lock lock(mutex_);
    mutation(config_);
    return save_locked();
}

SaveResult SystemConfig::replace(WrenfoldConfig config) {
    std::unique_lock lock(mutex_);
    config_ = std::move(config);
    return save_locked();
}

SaveResult SystemConfig::save_locked() {
    if (back_up_first_) {
        // Without a copy the user's file is not overwritten.
        if (auto kept = back_up(path_); !kept) return kept;
        back_up_first_ = false;
    }
    return save_to(path_, config_);
}

}  // namespace wrenfold::state::config
