#pragma once
// The configuration store: finds the file, loads it (creating, migrating or falling back to
// the defaults as needed) and writes a whole configuration back. Nothing here stops the
// system: every problem is a log line under "wrenfold::state::config".

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::state::store {

using wrenfold::config::WrenfoldConfig;

inline constexpr std::string_view log_target = "wrenfold::state::config";

// <user configuration directory>/wrenfold/config.toml, or ./wrenfold/config.toml when the
// platform knows no such directory. Touches no file.
std::filesystem::path default_config_path();

enum class LoadOutcome {
    Created,      // no file: the defaults were written
    Loaded,       // the file is in the current layout
    Migrated,     // the file was in the legacy layout and has been rewritten
    ReadFailed,   // unreadable: defaults in memory, file untouched
    ParseFailed,  // unparsable: defaults in memory, file untouched
};

struct Loaded {
    WrenfoldConfig config;
    LoadOutcome outcome;
};

// Always yields a configuration; the outcome says where it came from.
Loaded load_with_outcome(const std::filesystem::path& path);
WrenfoldConfig load(const std::filesystem::path& path);

struct SaveError {
    enum class Code {
        CreateDir,  // the file's parent directories could not be created
        Backup,     // the unloadable file could not be copied aside
        Write,      // the file could not be written
    };
    Code code = Code::Write;
    // What follows the fixed text: "{path}: {system error}", "{path} to {copy}: {system error}".
    std::string detail;

    // The logged warning: "failed to write {path}: {error}".
    std::string text() const;
};

// "failed to create config dir", "failed to back up", "failed to write".
std::string_view text(SaveError::Code code);
using SaveResult = tl::expected<void, SaveError>;

// Creates the parent directories and replaces the file atomically with the configuration's
// TOML text. Failures are logged as warnings and returned.
SaveResult save_to(const std::filesystem::path& path, const WrenfoldConfig& config);

// Copies the file's bytes to "<file name>.bak" beside it before a file that could not be
// loaded is overwritten; logs a warning naming the copy. A missing file needs no copy.
SaveResult back_up(const std::filesystem::path& path);

}  // namespace wrenfold::state::store
