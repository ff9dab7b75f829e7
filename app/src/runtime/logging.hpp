#pragma once
// Target-aware logging. Every line carries a target, the module path it comes from
// ("wrenfold::state::config", "audit"); a filter picks the lowest level shown per target
// prefix, the longest matching prefix winning.
//
// The filter comes from WRENFOLD_LOG, comma-separated directives such as
// "wrenfold=info,audit=info": "prefix=level", a bare level for every other target, or a bare
// prefix for all its levels. Targets that no directive covers still show their errors, so an
// empty WRENFOLD_LOG shows every target's errors alone. Without WRENFOLD_LOG (or when it is not
// UTF-8) the filter is "wrenfold=info", and targets outside that prefix are not shown.
//
//   wrenfold::log::info("wrenfold::state::config", "loaded config from {}", path);

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace wrenfold::log {

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view to_string(Level level);

// Replaces the filter with the given directives, showing nothing of targets they do not cover;
// unreadable directives are ignored.
void set_filter(std::string_view directives);
// Sets the filter from WRENFOLD_LOG, or "wrenfold=info" when it is unset or not UTF-8.
void init_from_env();

bool enabled(Level level, std::string_view target);
// Writes one line when the filter lets it through.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level, target)) return;
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Error, target, format, std::forward<Args>(args)...);
}

// Lines this thread logs while a batch lives go out together, in one write, when it ends.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
};

struct Record {
    Level level;
    std::string target;
    std::string message;
    friend bool operator==(const Record&, const Record&) = default;
};

// Collects every line that passes the filter while it lives, from any thread (tests).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    bool contains(Level level, std::string_view target, std::string_view message) const;
    void clear();

    void add(Record record);

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace wrenfold::log
