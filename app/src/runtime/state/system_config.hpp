#pragma once
// The one live configuration of the running system: the file's path and the configuration
// behind a reader-writer lock. Readers take whole copies; writers change the value and
// rewrite the whole file before they let go, so two saves never interleave and a written
// file always holds one whole state.

#include <filesystem>
#include <shared_mutex>

#include "app/src/model/config/wrenfold_config.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/src/runtime/state/mutations.hpp"

namespace wrenfold::state::config {

class SystemConfig {
public:
    // Loads the file at `path` (see load).
    explicit SystemConfig(std::filesystem::path path);
    SystemConfig(const SystemConfig&) = delete;
    SystemConfig& operator=(const SystemConfig&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // A deep copy of the live configuration; later changes do not reach it.
    WrenfoldConfig snapshot() const;

    // Runs the mutation once on the live value and saves the whole configuration, both under
    // the write lock. A failed save keeps the change in memory and is returned, so the caller
    // can report it. The mutation must not call back into this handle.
    SaveResult update(const Mutation& mutation);

    // Installs the given configuration and saves it, as update does.
    SaveResult replace(WrenfoldConfig config);

private:
    SaveResult save_locked();

    const std::filesystem::path path_;
    mutable std::shared_mutex mutex_;
    WrenfoldConfig config_;
    // The file could not be loaded: keep a copy of it before the first save replaces it.
    bool back_up_first_ = false;
};

}  // namespace wrenfold::state::config
