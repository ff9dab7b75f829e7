/*
 * Turns the file on disk into a configuration and back, reporting failures as values and logged
 * warnings. A load tries the current layout, then the legacy one, and otherwise ends with the
 * defaults, so the caller gets a configuration in every case. During a load only the missing-file
 * and migration paths write, both through save_to. back_up stands apart from these: a caller whose
 * load ended in ReadFailed or ParseFailed runs it before save_to replaces the file.
 */
#include "app/src/runtime/state/config.hpp"

#include "app/src/runtime/config/toml_legacy.hpp"
#include "app/src/runtime/config/toml_reader.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/config_dir.hpp"
#include "app/src/runtime/state/file_io.hpp"
#include "json/src/utf8.hpp"

namespace wrenfold::state::store {

namespace cfg = wrenfold::config;

std::filesystem::path default_config_path() {
    return user_config_dir().value_or(std::filesystem::path(".")) / "wrenfold" / "config.toml";
}

Loaded load_with_outcome(const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto text = read_file(path);
    if (!text) {
        // Only a missing file may be created here. Any other read error, such as a denied
        // permission, can mean the user's file exists, so it must not be overwritten with
        // defaults.
        if (text.error() == std::errc::no_such_file_or_directory) {
            log::info(log_target, "no config file found, creating {}", shown);
            // The save's result is dropped because save_to logs its own failure, and the defaults
            // serve in memory either way.
            auto defaults = WrenfoldConfig::defaults();
            (void)save_to(path, defaults);
            return {std::move(defaults), LoadOutcome::Created};
        }
        log::warn(log_target, "failed to read {}: {}", shown, text.error().message());
        return {WrenfoldConfig::defaults(), LoadOutcome::ReadFailed};
    }
    // Tested before parsing, so bad bytes count as ReadFailed and the parsers see valid UTF-8
    // only.
    if (!json::is_valid_utf8(*text)) {
        log::warn(log_target, "failed to read {}: {}", shown, "stream did not contain valid UTF-8");
        return {WrenfoldConfig::defaults(), LoadOutcome::ReadFailed};
    }

    auto current = cfg::read_toml(*text);
    if (current) {
        // Refused like a file that does not parse: defaults now, the file kept for the user.
        if (auto refusal = cfg::check_section_count(cfg::section_count(*current))) {
            log::warn(log_target, "failed to parse {}: {}", shown, *refusal);
            return {WrenfoldConfig::defaults(), LoadOutcome::ParseFailed};
        }
        log::info(log_target, "loaded config from {}", shown);
        return {std::move(*current), LoadOutcome::Loaded};
    }
    // Only a file whose web server is one section is legacy; any other failure is a parse
    // failure, so that a current file is never rewritten without its newer tables.
    if (cfg::is_legacy_layout(*text)) {
        // When this read fails as well, control drops to the last warning, which reports the error
        // from the current-layout parser.
        if (auto legacy = cfg::read_legacy_toml(*text)) {
            log::info(log_target, "migrating legacy config from {}", shown);
            auto migrated = cfg::migrate(std::move(*legacy));
            // The limit is applied again to the migrated result and ahead of the save, so a
            // refused file keeps its legacy text on disk.
            if (auto refusal = cfg::check_section_count(cfg::section_count(migrated))) {
                log::warn(log_target, "failed to parse {}: {}", shown, *refusal);
                return {WrenfoldConfig::defaults(), LoadOutcome::ParseFailed};
            }
            (void)save_to(path, migrated);
            return {std::move(migrated), LoadOutcome::Migrated};
        }
    }
    log::warn(log_target, "failed to parse {}: {}", shown, current.error().text());
    return {WrenfoldConfig::defaults(), LoadOutcome::ParseFailed};
}

WrenfoldConfig load(const std::filesystem::path& path) { return load_with_outcome(path).config; }

std::string_view text(SaveError::Code code) {
    switch (code) {
        case SaveError::Code::CreateDir: return "failed to create config dir";
        case SaveError::Code::Backup: return "failed to back up";
        case SaveError::Code::Write: return "failed to write";
    }
    return "failed to save";
}

// The store:: qualifier is needed because the member text() hides the free function of the same
// name.
std::string SaveError::text() const { return fmt::format("{} {}", store::text(code), detail); }

// The directories must exist first, since write_file_atomic puts its temporary file in the
// target's own directory.
SaveResult save_to(const std::filesystem::path& path, const WrenfoldConfig& config) {
    const auto parent = path.parent_path();
    // A bare name such as "config.toml" has an empty parent, so there is nothing to create.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            SaveError error{SaveError::Code::CreateDir, fmt::format("{}: {}", parent.string(), ec.message())};
            log::warn(log_target, "{}", error.text());
            return tl::unexpected(std::move(error));
        }
    }
    const std::string text = cfg::to_toml(config);
    if (auto written = write_file_atomic(path, text); !written) {
        SaveError error{SaveError::Code::Write, fmt::format("{}: {}", path.string(), written.error().message())};
        log::warn(log_target, "{}", error.text());
        return tl::unexpected(std::move(error));
    }
    return {};
}

SaveResult back_up(const std::filesystem::path& path) {
    auto copy = path;
    // Appends to the full name instead of swapping the extension: config.toml gives
    // config.toml.bak. A copy already there is replaced.
    copy += ".bak";
    auto bytes = read_file(path);
    if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) return {};
    // Starts out as success. If the read failed it stays so, which is why the error below is taken
    // from `bytes` in that case and from `written` otherwise.
    tl::expected<void, std::error_code> written;
    if (bytes) written = write_file_atomic(copy, *bytes);
    if (!bytes || !written) {
        const auto ec = bytes ? written.error() : bytes.error();
        SaveError error{SaveError::Code::Backup,
                        fmt::format("{} to {}: {}", path.string(), copy.string(), ec.message())};
        log::warn(log_target, "{}", error.text());
        return tl::unexpected(std::move(error));
    }
    log::warn(log_target, "replacing {}, which could not be loaded; its previous contents are kept in {}",
              path.string(), copy.string());
    return {};
}

}  // namespace wrenfold::state::store
