#pragma once
// The user's configuration directory: one question per platform.

#include <filesystem>
#include <optional>

namespace wrenfold::state {

// None when the platform knows no such directory.
std::optional<std::filesystem::path> user_config_dir();

// The rule on Linux and other Unix systems, given the values of XDG_CONFIG_HOME and HOME
// (null when unset): XDG_CONFIG_HOME when it is absolute, else HOME/.config, else none.
std::optional<std::filesystem::path> unix_config_dir(const char* xdg_config_home, const char* home);

}  // namespace wrenfold::state
