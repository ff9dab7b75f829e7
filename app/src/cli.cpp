/*
 * Turns the command line into Options or an exit status. CLI11 fills the bound variables while it
 * parses, and its ParseError, thrown for help as well as for mistakes, is turned into the status.
 */
#include "app/src/cli.hpp"

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

namespace wrenfold::app {

std::variant<Options, int> parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App cli{"Launch monitor bridge", "wrenfold"};
    cli.failure_message(CLI::FailureMessage::help);
    std::string config;
    auto* config_option =
        cli.add_option("--config", config, "Config file path (default: ~/.config/wrenfold/config.toml)")
            ->type_name("<CONFIG>");
    Options options;
    cli.add_flag("--headless", options.headless, "Run without the native GUI window (web dashboard only)");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 has many error codes of its own; each nonzero one becomes exit_usage, so help
        // gives 0 and an unknown flag 2.
        return cli.exit(e, out, err) == 0 ? 0 : exit_usage;
    }
    if (config_option->count() > 0) options.config = std::filesystem::path(config);
    return options;
}

}  // namespace wrenfold::app
