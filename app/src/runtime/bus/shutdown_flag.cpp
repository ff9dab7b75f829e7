/*
 * Latches a stop request in an atomic and notifies the attached signals, whose list mutex_ guards.
 */
#include "app/src/runtime/bus/shutdown_flag.hpp"

#include <algorithm>

namespace wrenfold::bus {

void ShutdownFlag::set() {
    set_.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    for (const auto& weak : signals_) {
        if (auto signal = weak.lock()) signal->notify();
    }
}

void ShutdownFlag::attach(const std::shared_ptr<WakeSignal>& signal) {
    std::lock_guard lock(mutex_);
    std::erase_if(signals_, [](const std::weak_ptr<WakeSignal>& weak) { return weak.expired(); });
    signals_.push_back(signal);
    // An attach that locks after set() has walked the list sees the flag here.
    if (is_set()) signal->notify();
}

}  // namespace wrenfold::bus
