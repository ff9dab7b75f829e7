/*
 * Covers how the configuration file is loaded, saved and backed up, and where it is looked for. A
 * load ends in one of five outcomes: created, loaded, migrated, read failed or parse failed. Only
 * creation and migration write to the file; after a failure the defaults are used and the user's
 * bytes stay as they were. Saves are checked for replacing the file in one step, so the tests
 * provoke failures at the directory, the write and the rename and then look at what is left on
 * disk.
 */
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/src/runtime/config/toml_reader.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/src/runtime/state/config_dir.hpp"
#include "app/tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wrenfold::state::store;
using wrenfold::config::to_toml;
using wrenfold::log::Capture;
using wrenfold::log::Level;

// The log target shared by the load and save messages checked below.
constexpr std::string_view kTarget = "wrenfold::state::config";

class ConfigStore : public wrenfold::testing::TempDirTest {
protected:
    fs::path file() const { return dir_ / "config.toml"; }
};

TEST_F(ConfigStore, MissingFileAndDirectoryAreCreatedWithDefaults) {
    Capture log;
    // Three directory levels are missing, so the load has to create the whole chain and not just
    // the last one.
    const auto path = dir_ / "a" / "b" / "wrenfold" / "config.toml";
    const auto loaded = load_with_outcome(path);
    EXPECT_EQ(loaded.outcome, LoadOutcome::Created);
    EXPECT_EQ(loaded.config, WrenfoldConfig::defaults());
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "no config file found, creating " + path.string()));
    EXPECT_EQ(slurp(path), to_toml(WrenfoldConfig::defaults()));
    // The check above would still pass if the writer's format drifted, as both sides use it. This
    // literal pins the exact text, including the layout of the arrays.
    EXPECT_EQ(slurp(path), R"(default_units = "imperial"
chipping_clubs = [
    "GW",
    "SW",
    "LW",
]
putting_clubs = ["PT"]

[webserver.0]
name = "Web Server"
bind = "0.0.0.0:5880"
)");
    // Loading again reads what was written.
    Capture again;
    EXPECT_EQ(load(path), WrenfoldConfig::defaults());
    EXPECT_TRUE(again.contains(Level::Info, kTarget, "loaded config from " + path.string()));
}

TEST_F(ConfigStore, UnreadableFilesAreLeftAlone) {
    const std::string bad_utf8 = "default_units = \"imp\xff\xfe\"\n";
    spit(file(), bad_utf8);
    Capture log;
    auto loaded = load_with_outcome(file());
    EXPECT_EQ(loaded.outcome, LoadOutcome::ReadFailed);
    EXPECT_EQ(loaded.config, WrenfoldConfig::defaults());
    EXPECT_TRUE(log.contains(Level::Warn, kTarget,
                             "failed to read " + file().string() + ": stream did not contain valid UTF-8"));
    // Falling back to the defaults must not write them over a file the user may still be able to
    // repair.
    EXPECT_EQ(slurp(file()), bad_utf8);

    const auto folder = dir_ / "folder.toml";
    fs::create_directory(folder);
    // A directory in the file's place counts as a failed read, not as a missing file, so no
    // creation is attempted.
    loaded = load_with_outcome(folder);
    EXPECT_EQ(loaded.outcome, LoadOutcome::ReadFailed);
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, "failed to read " + folder.string() + ": Is a directory"));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(ConfigStore, EmptyFileLoadsWithoutWrite) {
    spit(file(), "");
    Capture log;
    const auto loaded = load_with_outcome(file());
    EXPECT_EQ(loaded.outcome, LoadOutcome::Loaded);
    // An empty file is valid TOML and gives an empty config, not the defaults: there is no
    // webserver at all. Defaults apply only when the file is missing or unusable.
    EXPECT_EQ(loaded.config, WrenfoldConfig{});
    EXPECT_TRUE(loaded.config.webserver.empty());
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "loaded config from " + file().string()));
    EXPECT_EQ(slurp(file()), "");
    EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(ConfigStore, LegacyFileIsMigratedAndRewritten) {
    // The legacy layout has a single [webserver] table with no key and no name. Migration turns it
    // into webserver "0", fills in the name "Web Server" and keeps the bind address.
    const std::string legacy = R"(default_units = "metric"
putting_clubs = []

[webserver]
bind = "0.0.0.0:8080"

[mevo.0]
name = "Mevo"
ball_type = 1

[gspro.0]
name = "GSPro"
address = "127.0.0.1:921"
)";
    spit(file(), legacy);
    Capture log;
    const auto loaded = load_with_outcome(file());
    EXPECT_EQ(loaded.outcome, LoadOutcome::Migrated);
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "migrating legacy config from " + file().string()));
    EXPECT_EQ(loaded.config.default_units, wrenfold::config::UnitSystem::Metric);
    EXPECT_EQ(loaded.config.webserver.at("0"), (wrenfold::config::WebserverSection{"Web Server", "0.0.0.0:8080"}));
    EXPECT_EQ(loaded.config.mevo.at("0").ball_type, 1);
    EXPECT_EQ(loaded.config.gspro.at("0").address, "127.0.0.1:921");
    const auto rewritten = slurp(file());
    // The migrated form is written back at once, so the next load finds a current file.
    EXPECT_EQ(rewritten, to_toml(loaded.config));
    EXPECT_NE(rewritten.find("[webserver.0]\nname = \"Web Server\"\nbind = \"0.0.0.0:8080\"\n"), std::string::npos);
}

TEST_F(ConfigStore, LegacyFileWithoutWebserverIsACurrentFile) {
    // Apart from the webserver table the two layouts look alike here. Since this text parses as
    // current, it must not be rewritten.
    const std::string text = "[mevo.0]\nname = \"Mevo\"\n\n[random_club.0]\nname = \"rc\"\n";
    spit(file(), text);
    Capture log;
    const auto loaded = load_with_outcome(file());
    EXPECT_EQ(loaded.outcome, LoadOutcome::Loaded);
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "loaded config from " + file().string()));
    EXPECT_EQ(slurp(file()), text);
}

TEST_F(ConfigStore, UnparsableFileKeepsItsBytes) {
    const std::string text = "default_units = \"Metric\"\n[webserver.0]\nbind = \"x\"\n";
    spit(file(), text);
    Capture log;
    const auto loaded = load_with_outcome(file());
    EXPECT_EQ(loaded.outcome, LoadOutcome::ParseFailed);
    EXPECT_EQ(loaded.config, WrenfoldConfig::defaults());
    // The expected reason comes from the parser itself, so this test checks that it is passed on,
    // not how it is worded.
    const auto error = wrenfold::config::read_toml(text).error().text();
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, "failed to parse " + file().string() + ": " + error));
    EXPECT_EQ(slurp(file()), text);
}

// More sections than the program will run is refused like a file that does not parse.
TEST_F(ConfigStore, FileOverTheSectionCapIsRefusedAndKept) {
    // The last accepted size and the first refused one.
    for (const std::size_t sections : {256u, 257u}) {
        WrenfoldConfig config;
        for (std::size_t i = 0; i < sections; ++i) config.random_club[std::to_string(i)] = {"R"};
        // Written by the real writer, so the text is well-formed and the number of sections is the
        // only thing that can be wrong with it.
        const std::string text = to_toml(config);
        spit(file(), text);
        Capture log;
        const auto loaded = load_with_outcome(file());
        if (sections == 256) {
            EXPECT_EQ(loaded.outcome, LoadOutcome::Loaded);
            EXPECT_EQ(loaded.config, config);
            continue;
        }
        // The cap shares the outcome of a parse error, and with it the rule that the file is kept.
        EXPECT_EQ(loaded.outcome, LoadOutcome::ParseFailed);
        EXPECT_EQ(loaded.config, WrenfoldConfig::defaults());
        EXPECT_TRUE(log.contains(Level::Warn, kTarget,
                                 "failed to parse " + file().string() + ": too many sections: 257 (at most 256)"));
        EXPECT_EQ(slurp(file()), text);
    }
}

// A current file that fails only inside the tables the legacy layout does not know must not
// pass as legacy and be rewritten without them.
TEST_F(ConfigStore, CurrentFileFailingInNewerTablesIsNotMigrated) {
    // In the second text the mevo table is sound. A legacy reading that passed over r10 would
    // succeed, and the rewrite would then lose the r10 table for good.
    for (const std::string text : {"[square.0]\nname = \"Square\"\nadvanced_spin = \"yes\"\n",
                                   "[mevo.0]\nname = \"m\"\n[r10.0]\nrange = 5\n",
                                   "[openconnect_server.0]\nbind = 921\n"}) {
        spit(file(), text);
        Capture log;
        const auto loaded = load_with_outcome(file());
        EXPECT_EQ(loaded.outcome, LoadOutcome::ParseFailed) << text;
        EXPECT_FALSE(log.contains(Level::Info, kTarget, "migrating legacy config from " + file().string()));
        // The one record is the parse failure, so no migration was tried and logged on the way.
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_TRUE(log.records()[0].message.starts_with("failed to parse " + file().string() + ": "));
        EXPECT_EQ(slurp(file()), text);
    }
}

TEST_F(ConfigStore, SaveCreatesDirectoriesAndReportsFailures) {
    const auto path = dir_ / "x" / "y" / "config.toml";
    auto config = WrenfoldConfig::defaults();
    // The unset optional has to come back unset after the round trip, not as some default value.
    config.r10["0"] = {"R10", std::nullopt};
    ASSERT_TRUE(save_to(path, config));
    EXPECT_EQ(load(path), config);

    // A parent that cannot be a directory stops the save before anything is written.
    spit(dir_ / "plain", "x");
    Capture log;
    // "plain" is a regular file, so no directory can be created beneath it.
    const auto bad = dir_ / "plain" / "wrenfold" / "config.toml";
    auto result = save_to(bad, config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, SaveError::Code::CreateDir);
    const auto expected = "failed to create config dir " + bad.parent_path().string() + ": Not a directory";
    // The caller and the log get the same text, which names the directory and not the file.
    EXPECT_EQ(result.error().text(), expected);
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, expected));
}

// Saves replace the file in one step: a write that fails part-way leaves the old file whole
// and no temporary file behind.
TEST_F(ConfigStore, FailedWriteKeepsTheOldFile) {
    auto config = WrenfoldConfig::defaults();
    ASSERT_TRUE(save_to(file(), config));
    const auto before = slurp(file());
    // Counted after the first save, so a temporary file left by a later failure shows up as an
    // extra entry.
    const auto entries = entries_in_dir();

    config.mevo["0"] = wrenfold::config::MevoSection::defaults();
    Capture log;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the size limit raises SIGXFSZ, which by default ends the process. Ignoring it
    // makes write() return an error instead, so this has to come before the limit is lowered.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Copies the old limits so that only the soft one changes. An unprivileged process could not
    // raise a lowered hard limit again.
    rlimit small = old;
    small.rlim_cur = 64;  // the new text is longer: write() fails with EFBIG part-way
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = save_to(file(), config);
    // Lifted before any check runs, because the limit holds for every file the process writes,
    // including a test report. The signal handler comes back only once the limit is gone.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, SaveError::Code::Write);
    const auto expected = "failed to write " + file().string() + ": File too large";
    EXPECT_EQ(result.error().text(), expected);
    EXPECT_TRUE(log.contains(Level::Warn, kTarget, expected));
    EXPECT_EQ(slurp(file()), before);
    EXPECT_EQ(entries_in_dir(), entries);

    // A target that cannot be replaced (a directory) fails at the rename; the temporary file
    // is removed too.
    const auto folder = dir_ / "folder.toml";
    fs::create_directory(folder);
    // Makes the target a non-empty directory, which a rename cannot replace.
    fs::create_directory(folder / "inside");
    result = save_to(folder, config);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("failed to write " + folder.string() + ": "));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    // The extra entry is the folder itself; a forgotten temporary file would make it two.
    EXPECT_EQ(entries_in_dir(), entries + 1);
}

TEST_F(ConfigStore, SaveKeepsPermissionsAndFollowsLinks) {
    const auto real = dir_ / "real.toml";
    ASSERT_TRUE(save_to(real, WrenfoldConfig{}));
    // A one-step replacement puts a new file in place, which would bring its own permissions.
    // Narrowing them first shows that the save carries the old ones over.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, file());
    const auto config = WrenfoldConfig::defaults();
    ASSERT_TRUE(save_to(file(), config));
    // Renaming onto the link itself would turn it into a regular file and leave the real one
    // stale, so the save has to resolve the link first.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(slurp(real), to_toml(config));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConfigStore, BackUpCopiesTheOriginalBytes) {
    // Not valid TOML: the copy is made from raw bytes and does not depend on the text being
    // parsable.
    const std::string original = "not = [valid";
    spit(file(), original);
    Capture log;
    ASSERT_TRUE(back_up(file()));
    const auto copy = dir_ / "config.toml.bak";
    EXPECT_EQ(slurp(copy), original);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, Level::Warn);
    // The warning names the copy, so the user can find the old settings.
    EXPECT_NE(log.records()[0].message.find(copy.string()), std::string::npos);
    // Nothing to keep when there is no file.
    EXPECT_TRUE(back_up(dir_ / "none.toml"));
    EXPECT_FALSE(fs::exists(dir_ / "none.toml.bak"));
}

TEST(ConfigPath, UserConfigDirectory) {
    using wrenfold::state::unix_config_dir;
    // XDG_CONFIG_HOME comes first, but only as an absolute path. Relative, empty and unset values
    // all fall back to .config under the home directory.
    EXPECT_EQ(unix_config_dir("/xdg", "/home/u"), fs::path("/xdg"));
    EXPECT_EQ(unix_config_dir("relative", "/home/u"), fs::path("/home/u/.config"));
    EXPECT_EQ(unix_config_dir("", "/home/u"), fs::path("/home/u/.config"));
    EXPECT_EQ(unix_config_dir(nullptr, "/home/u"), fs::path("/home/u/.config"));
    EXPECT_EQ(unix_config_dir(nullptr, nullptr), std::nullopt);
    // An empty home counts as unset, so there is nothing left to fall back on.
    EXPECT_EQ(unix_config_dir("rel", ""), std::nullopt);
}

TEST(ConfigPath, DefaultConfigPath) {
    // Copies the value into a string, because the pointer from getenv() may no longer be valid
    // once the environment changes. Unset is kept apart from empty.
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto xdg = saved("XDG_CONFIG_HOME");
    const auto home = saved("HOME");
    setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
    EXPECT_EQ(default_config_path(), fs::path("/tmp/xdg/wrenfold/config.toml"));
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(default_config_path(), fs::path("/home/someone/.config/wrenfold/config.toml"));
    unsetenv("HOME");
    // With neither variable set, the path is relative to the current directory.
    EXPECT_EQ(default_config_path(), fs::path("./wrenfold/config.toml"));
    // Both variables are unset by now, so one that was missing at the start needs no action.
    if (xdg) setenv("XDG_CONFIG_HOME", xdg->c_str(), 1);
    if (home) setenv("HOME", home->c_str(), 1);
}

}  // namespace
