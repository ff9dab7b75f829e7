#pragma once
// The command line: `--config <CONFIG>`, `--headless` and the parser's own help.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <variant>

namespace wrenfold::app {

struct Options {
    std::optional<std::filesystem::path> config;  // as written
    bool headless = false;
};

inline constexpr int exit_usage = 2;

// The options, or the status to exit with: 0 after the help went to `out`, 2 after a
// command-line error and the usage went to `err`.
std::variant<Options, int> parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace wrenfold::app
