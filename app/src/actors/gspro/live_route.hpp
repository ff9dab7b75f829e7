#pragma once
// The routing a running GSPro link goes by. A saved change that keeps the link's address is
// applied where the link runs: its connection and the shots it has open stay, and the new
// routing decides from the next finished shot on.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "app/src/actors/gspro/actor.hpp"
#include "app/src/runtime/bus/wake_signal.hpp"

namespace wrenfold::actors::gspro {

struct Route {
    GsProRouting routing;
    std::vector<RoutingProblem> problems;  // keys the link runs as if absent, and why
    friend bool operator==(const Route&, const Route&) = default;
};

// Written by the thread that applies settings, read by the link's thread.
class LiveRoute {
public:
    explicit LiveRoute(Route route) : route_(std::move(route)) {}

    void set(Route route);
    Route current();

    // For the link's thread: whether set() was called since its last changed().
    bool stale() const { return version_.load(std::memory_order_acquire) != seen_; }
    // The route when it changed since the last call, else none. Clears the wake descriptor
    // first, so a later set() is never missed.
    std::optional<Route> changed();
    // Readable after a set() that changed() has not taken yet.
    int fd() const { return signal_.fd(); }

private:
    std::mutex mutex_;
    Route route_;
    std::atomic<std::uint64_t> version_{0};
    std::uint64_t seen_ = 0;  // the link's thread alone
    bus::WakeSignal signal_;
};

}  // namespace wrenfold::actors::gspro
