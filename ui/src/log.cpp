/*
 * Passes each log line to one sink function, held in a file-wide pointer that is never null, since
 * set_sink swaps null for the default; write can therefore call it unchecked.
 */
#include "ui/src/log.hpp"

#include <cstdio>

namespace wrenfold::ui::log {

namespace {

void default_sink(Level level, std::string_view target, std::string_view message) {
    // Indexed by Level, so the order must follow the enum.
    static constexpr const char* names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    std::fprintf(stderr, "%s %.*s: %.*s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
                 target.data(), static_cast<int>(message.size()), message.data());
}

Sink current = &default_sink;

}  // namespace

void set_sink(Sink sink) { current = sink ? sink : &default_sink; }

void write(Level level, std::string_view target, std::string_view message) { current(level, target, message); }

}  // namespace wrenfold::ui::log
