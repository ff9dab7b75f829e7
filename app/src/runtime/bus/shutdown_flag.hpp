#pragma once
// An actor's stop request: cleared when made, set once, never cleared again.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "app/src/runtime/bus/wake_signal.hpp"

namespace wrenfold::bus {

class ShutdownFlag {
public:
    ShutdownFlag() = default;
    ShutdownFlag(const ShutdownFlag&) = delete;
    ShutdownFlag& operator=(const ShutdownFlag&) = delete;

    // Sets the flag and wakes every receiver that shares it.
    void set();
    bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }

    // Wakes this signal on set (at once when the flag is already set). The flag does not keep
    // the signal alive.
    void attach(const std::shared_ptr<WakeSignal>& signal);

private:
    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::vector<std::weak_ptr<WakeSignal>> signals_;
};

// Each actor's flag is shared by its sender, its receiver and the registry.
using SharedShutdownFlag = std::shared_ptr<ShutdownFlag>;

inline SharedShutdownFlag make_shutdown_flag() { return std::make_shared<ShutdownFlag>(); }

}  // namespace wrenfold::bus
