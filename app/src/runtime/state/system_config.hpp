#pragma once
// The one live configuration of the running system: the file's path and the configuration
// behind a reader-writer lock. Readers take whole copies. Writers take turns: each changes
// the value under the lock, lets go of it, and rewrites the whole file before the next writer
// may change anything, so saves happen in the order of the changes (a later state is never
// overwritten by an earlier one) and readers never wait for the disk.

#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "app/src/runtime/state/config.hpp"
#include "app/src/runtime/state/mutations.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::state::store {

class SystemConfig {
public:
    // Writes one whole configuration to the file; save_to unless a test needs otherwise.
    using Saver = std::function<SaveResult(const std::filesystem::path&, const WrenfoldConfig&)>;

    // Loads the file at `path` (see load).
    explicit SystemConfig(std::filesystem::path path, Saver saver = save_to);
    SystemConfig(const SystemConfig&) = delete;
    SystemConfig& operator=(const SystemConfig&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // A deep copy of the live configuration; later changes do not reach it.
    WrenfoldConfig snapshot() const;

    // Runs the mutation once on the live value and saves the whole configuration as it left
    // it. A failed save keeps the change in memory and is returned, so the caller can report
    // it. The mutation must not call back into this handle.
    SaveResult update(const Mutation& mutation);

    // Installs the given configuration and saves it, as update does.
    SaveResult replace(WrenfoldConfig config);

private:
    // Called with save_mutex_ held.
    SaveResult save(const WrenfoldConfig& config);

    const std::filesystem::path path_;
    const Saver saver_;
    // Held by a writer from its change until its save is done; taken before mutex_.
    std::mutex save_mutex_;
    mutable std::shared_mutex mutex_;
    WrenfoldConfig config_;
    // The file could not be loaded: keep a copy of it before the first save replaces it.
    // Guarded by save_mutex_.
    bool back_up_first_ = false;
};

}  // namespace wrenfold::state::store
