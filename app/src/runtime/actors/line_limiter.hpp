#pragma once
// Log lines that a peer's traffic causes, limited per format string: a flood of one line is
// cut to a burst and a steady rate, the next line of it counts what was dropped, and other
// lines are untouched. Safe to share between threads (the web server's sessions).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/logging.hpp"

namespace wrenfold::actors {

// The text of a format string, the key its lines are limited under.
inline std::string_view template_of(fmt::string_view format) { return {format.data(), format.size()}; }

class LineLimiter {
public:
    explicit LineLimiter(LimiterSettings limits = {}) : limiter_(limits) {}

    // Lines the filter hides cost nothing and count against nothing.
    template <class... Args>
    void line(log::Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
        line_from({}, level, target, format, std::forward<Args>(args)...);
    }

    // A line caused by the peer `scope` (empty: the template alone).
    template <class... Args>
    void line_from(std::string_view scope, log::Level level, std::string_view target,
                   fmt::format_string<Args...> format, Args&&... args) {
        if (!log::enabled(level, target)) return;
        std::optional<std::uint64_t> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped = limiter_.admit(scoped_key(template_of(format), scope));
        }
        if (dropped)
            log::write(level, target, fmt::format(format, std::forward<Args>(args)...) + suppressed_suffix(*dropped));
    }

private:
    std::mutex mutex_;
    TemplateLimiter limiter_;
};

}  // namespace wrenfold::actors
