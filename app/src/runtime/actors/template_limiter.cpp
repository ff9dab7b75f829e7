/*
 * Rations lines by key with token buckets that are refilled lazily, from the time passed since the
 * last call, so no timer runs. admit spends a token or counts a drop, and the count it hands back
 * on the next pass is what suppressed_suffix turns into text. scoped_key builds keys that give
 * each scope its own bucket.
 */
#include "app/src/runtime/actors/template_limiter.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace wrenfold::actors {

std::optional<std::uint64_t> TemplateLimiter::admit(std::string_view key, Clock::time_point now) {
    const double burst = static_cast<double>(std::max<std::size_t>(settings_.burst, 1));
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        if (buckets_.size() >= std::max<std::size_t>(settings_.templates, 1)) forget_stalest();
        it = buckets_.emplace(std::string(key), Bucket{burst, now, 0}).first;
    }
    Bucket& b = it->second;
    // A `now` that is not later adds nothing and leaves the time alone, so no stretch is credited
    // twice.
    if (now > b.at) {
        const double refill = static_cast<double>(std::max<std::int64_t>(settings_.refill.count(), 1));
        const double elapsed = std::chrono::duration<double, std::milli>(now - b.at).count();
        // Fractions are kept: with a 200 ms refill, 50 ms adds 0.25, so frequent refused calls
        // still add up to a token.
        b.tokens = std::min(burst, b.tokens + elapsed / refill);
        b.at = now;
    }
    if (b.tokens < 1.0) {
        ++b.dropped;
        return std::nullopt;
    }
    b.tokens -= 1.0;
    return std::exchange(b.dropped, 0);
}

void TemplateLimiter::forget_stalest() {
    // Keys are the program's own templates, each per peer: a stale one forgotten starts again
    // with a full burst, which only many peers at once can reach.
    const auto stalest = std::min_element(buckets_.begin(), buckets_.end(),
                                          [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    if (stalest != buckets_.end()) buckets_.erase(stalest);
}

std::string scoped_key(std::string_view key, std::string_view scope) {
    std::string out(key);
    if (!scope.empty()) {
        out += '\x1f';
        out += scope;
    }
    return out;
}

std::string suppressed_suffix(std::uint64_t count) {
    return count == 0 ? std::string() : fmt::format(" ({} similar suppressed)", count);
}

}  // namespace wrenfold::actors
