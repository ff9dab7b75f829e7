/*
 * Hands the routing over as a copy under a mutex; a version number tells the reader whether it has
 * changed since it last looked.
 */
#include "app/src/actors/gspro/live_route.hpp"

namespace wrenfold::actors::gspro {

void LiveRoute::set(Route route) {
    {
        std::lock_guard lock(mutex_);
        route_ = std::move(route);
        version_.fetch_add(1, std::memory_order_release);
    }
    signal_.notify();
}

Route LiveRoute::current() {
    std::lock_guard lock(mutex_);
    return route_;
}

std::optional<Route> LiveRoute::changed() {
    // Armed before the version is read, so a later set still signals.
    signal_.arm();
    std::lock_guard lock(mutex_);
    const auto version = version_.load(std::memory_order_acquire);
    if (version == seen_) return std::nullopt;
    seen_ = version;
    return route_;
}

}  // namespace wrenfold::actors::gspro
