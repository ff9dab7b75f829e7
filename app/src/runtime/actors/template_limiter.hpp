#pragma once
// Keeps a peer from flooding the log or the dashboard while every distinct text still gets
// through: each text template (a format string, or an alert's fixed text) has its own token
// bucket. A burst passes untouched, then a steady rate; one template never takes another's
// turn, and the next line of a template that lost some says how many.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wrenfold::actors {

struct LimiterSettings {
    std::size_t burst = 20;                    // lines of one template that pass at once
    std::chrono::milliseconds refill{200};     // then one more per this long
    // Keys (a template, or a template from one peer) tracked; the stalest is forgotten beyond.
    std::size_t templates = 4096;
    // An alert's text beyond this many bytes is cut (ending in "..."): it may quote a peer's
    // text, and alerts are kept by the bus and every dashboard.
    std::size_t alert_bytes = 1024;
};

class TemplateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit TemplateLimiter(LimiterSettings settings = {}) : settings_(settings) {}

    // None: drop this one. Otherwise how many of this template were dropped since the last
    // one that passed.
    std::optional<std::uint64_t> admit(std::string_view key, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;
        std::uint64_t dropped = 0;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    void forget_stalest();

    LimiterSettings settings_;
    std::unordered_map<std::string, Bucket, Hash, std::equal_to<>> buckets_;
};

// The key of a template's lines from one peer (its address, or a device): every peer has its
// own turn, so one that floods never hides another's lines. Empty scope: the template alone.
std::string scoped_key(std::string_view key, std::string_view scope);

// " (N similar suppressed)" for a count above zero, else nothing.
std::string suppressed_suffix(std::uint64_t count);

}  // namespace wrenfold::actors
