/*
 * Decides which log lines are shown and passes them to the sink and to captures. Directives are
 * parsed into a Filter of prefixes and numeric thresholds, which one process-wide State holds
 * beside the spdlog logger, its LineSink and the attached captures. A line enters through the free
 * write, which asks the filter and then has State print it and copy it to the captures. A shared
 * mutex guards the filter and the capture list: logging threads share it, while changing either
 * takes it alone.
 */
#include "app/src/runtime/logging.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <shared_mutex>

#include <unistd.h>

#include <spdlog/logger.h>

#include "app/src/runtime/line_sink.hpp"

#include "json/src/utf8.hpp"

namespace wrenfold::log {
namespace {

constexpr std::string_view default_filter = "wrenfold=info";

// Off sorts above every level: nothing passes it.
constexpr int off = static_cast<int>(Level::Error) + 1;

struct Directive {
    std::string prefix;
    // The lowest Level value let through, or `off`; Info is 2, so 2 passes Info, Warn and Error.
    int threshold;
};

struct Filter {
    int fallback = off;  // for targets that no directive covers
    std::vector<Directive> directives;

    int threshold_for(std::string_view target) const {
        const Directive* best = nullptr;
        // Prefixes match as plain text, so "wrenfold" also covers "wrenfoldx". The strict
        // comparison keeps the first of two equal prefixes: "audit=info,audit=debug" stays at
        // info.
        for (const auto& d : directives)
            if (target.starts_with(d.prefix) && (!best || d.prefix.size() > best->prefix.size())) best = &d;
        return best ? best->threshold : fallback;
    }
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<int> parse_level(std::string_view word) {
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (lower == "trace") return static_cast<int>(Level::Trace);
    if (lower == "debug") return static_cast<int>(Level::Debug);
    if (lower == "info") return static_cast<int>(Level::Info);
    if (lower == "warn" || lower == "warning") return static_cast<int>(Level::Warn);
    if (lower == "error") return static_cast<int>(Level::Error);
    if (lower == "off") return off;
    return std::nullopt;
}

// `fallback` is the threshold of targets that no directive names.
Filter parse_filter(std::string_view text, int fallback = off) {
    Filter filter;
    filter.fallback = fallback;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto part = trim(text.substr(0, comma));
        // The rest is cut off before the part is looked at, so the `continue`s below still move
        // the loop forward.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty()) continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            // A word that reads as a level sets the fallback, the last one winning; another word
            // is a prefix shown from Trace up. "warn,audit" thus gives fallback 3 and audit 0.
            if (auto level = parse_level(part)) filter.fallback = *level;
            else filter.directives.push_back({std::string(part), static_cast<int>(Level::Trace)});
            continue;
        }
        const auto prefix = trim(part.substr(0, eq));
        const auto level = parse_level(trim(part.substr(eq + 1)));
        if (!level) continue;
        // "=warn" has no prefix and acts like a bare "warn".
        if (prefix.empty()) filter.fallback = *level;
        else filter.directives.push_back({std::string(prefix), *level});
    }
    return filter;
}

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

// A variable that is set (even empty) still lets every target's errors through; unset or not
// UTF-8, the default filter shows nothing outside its prefix.
Filter filter_from_env() {
    const char* env = std::getenv("WRENFOLD_LOG");
    if (env && json::is_valid_utf8(env)) return parse_filter(env, static_cast<int>(Level::Error));
    return parse_filter(default_filter);
}

class State {
public:
    State() : filter_(filter_from_env()) {
        // Not registered with spdlog's global registry: this logger is ours alone.
        logger_ = std::make_shared<spdlog::logger>("wrenfold", sink_);
        // spdlog's own level starts at info and would drop debug and trace lines that the filter
        // has let through.
        logger_->set_level(spdlog::level::trace);
        // This reaches LineSink::set_formatter, which must happen before other threads log. The
        // time is taken in UTC to match the literal Z, and %^ and %$ bound the part that gets
        // coloured.
        logger_->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc);
    }

    void set_filter(Filter filter) {
        // The filter arrives already parsed, so logging threads wait just for the move.
        std::unique_lock lock(mutex_);
        filter_ = std::move(filter);
    }

    bool enabled(Level level, std::string_view target) const {
        std::shared_lock lock(mutex_);
        return static_cast<int>(level) >= filter_.threshold_for(target);
    }

    void write(Level level, std::string_view target, std::string_view message) {
        // The message is passed as an argument, not as the format, so braces in it are printed as
        // they are. Printing happens before the lock is taken, so slow output does not hold up a
        // filter change.
        logger_->log(spdlog_level(level), "{}: {}", target, message);
        std::shared_lock lock(mutex_);
        // Several threads may be in this loop under the shared lock; Capture::add has its own
        // mutex for that.
        for (auto* capture : captures_) capture->add({level, std::string(target), std::string(message)});
    }

    LineSink& sink() { return *sink_; }

    void attach(Capture* capture) {
        std::unique_lock lock(mutex_);
        captures_.push_back(capture);
    }
    void detach(Capture* capture) {
        // Waits until no writer is walking the list, so after this returns no thread still uses
        // the pointer.
        std::unique_lock lock(mutex_);
        std::erase(captures_, capture);
    }

private:
    mutable std::shared_mutex mutex_;
    Filter filter_;
    std::vector<Capture*> captures_;
    // Initialised before the constructor body runs, which hands it to the logger.
    std::shared_ptr<LineSink> sink_ = std::make_shared<LineSink>(STDOUT_FILENO);
    std::shared_ptr<spdlog::logger> logger_;
};

// Never destroyed: detached actor threads may still log while the process exits.
State& state() {
    static State* s = new State();
    return *s;
}

}  // namespace

std::string_view to_string(Level level) {
    switch (level) {
        case Level::Trace: return "trace";
        case Level::Debug: return "debug";
        case Level::Info: return "info";
        case Level::Warn: return "warn";
        case Level::Error: return "error";
    }
    return "info";
}

void set_filter(std::string_view directives) { state().set_filter(parse_filter(directives)); }

void init_from_env() { state().set_filter(filter_from_env()); }

bool enabled(Level level, std::string_view target) { return state().enabled(level, target); }

void write(Level level, std::string_view target, std::string_view message) {
    // State::write does not ask the filter itself, so direct callers depend on this check.
    if (!enabled(level, target)) return;
    state().write(level, target, message);
}

// The batch depth is thread-local, so a Batch must end on the thread that began it.
Batch::Batch() { state().sink().begin_batch(); }

Batch::~Batch() { state().sink().end_batch(); }

Capture::Capture() { state().attach(this); }

// Runs before the members are destroyed, so no thread can add to records_ once it is gone.
Capture::~Capture() { state().detach(this); }

void Capture::add(Record record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, which the caller can walk while other threads keep
    // logging.
    return records_;
}

bool Capture::contains(Level level, std::string_view target, std::string_view message) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const Record& r) {
        return r.level == level && r.target == target && r.message == message;
    });
}

void Capture::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace wrenfold::log
