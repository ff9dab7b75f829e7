#pragma once
// The dashboard's logging facade: one sink the host installs (the program bridges it into its
// own log; the browser build writes to the console).

#include <string_view>

namespace wrenfold::ui::log {

enum class Level { Debug, Info, Warn, Error };

using Sink = void (*)(Level level, std::string_view target, std::string_view message);

// Replaces the sink; null restores the default (standard error).
void set_sink(Sink sink);
void write(Level level, std::string_view target, std::string_view message);

}  // namespace wrenfold::ui::log
