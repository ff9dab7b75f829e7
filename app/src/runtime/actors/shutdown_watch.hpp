#pragma once
// A descriptor that becomes readable once an actor's shutdown flag is set, and never for bus
// traffic. For waits that must end at once on shutdown while the bus is left unread (a
// back-off, a connect, a write to a slow peer) and for actors that never read the bus.

#include <chrono>
#include <memory>
#include <optional>

#include "app/src/runtime/bus/shutdown_flag.hpp"
#include "app/src/runtime/bus/wake_signal.hpp"

namespace wrenfold::actors {

class ShutdownWatch {
public:
    explicit ShutdownWatch(bus::SharedShutdownFlag flag);

    bool is_set() const { return flag_->is_set(); }
    int fd() const { return signal_->fd(); }

    // Sleeps until `deadline` unless the flag is set first; true when it is set.
    bool sleep_until(std::chrono::steady_clock::time_point deadline) const;

private:
    bus::SharedShutdownFlag flag_;
    std::shared_ptr<bus::WakeSignal> signal_;
};

}  // namespace wrenfold::actors
