/*
 * Picks the directory from two environment values, which the rule takes as arguments.
 */
#include "app/src/runtime/state/config_dir.hpp"

#include <cstdlib>

namespace wrenfold::state {

std::optional<std::filesystem::path> unix_config_dir(const char* xdg_config_home, const char* home) {
    // An empty value counts as unset, and a relative one falls through to HOME.
    if (xdg_config_home && *xdg_config_home) {
        std::filesystem::path xdg(xdg_config_home);
        if (xdg.is_absolute()) return xdg;
    }
    if (home && *home) return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> user_config_dir() {
    return unix_config_dir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

}  // namespace wrenfold::state
