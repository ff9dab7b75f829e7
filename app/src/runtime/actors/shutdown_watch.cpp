#include "app/src/runtime/actors/shutdown_watch.hpp"

#include <utility>

#include "app/src/runtime/actors/wait.hpp"

namespace wrenfold::actors {

ShutdownWatch::ShutdownWatch(bus::SharedShutdownFlag flag)
    : flag_(std::move(flag)), signal_(std::make_shared<bus::WakeSignal>()) {
    // Armed once: the flag's one notify leaves the descriptor readable for good.
    signal_->arm();
    flag_->attach(signal_);
}

bool ShutdownWatch::sleep_until(std::chrono::steady_clock::time_point deadline) const {
    while (!is_set()) {
        if (wait_for_work(fd(), {}, deadline).deadline) return is_set();
    }
    return true;
}

}  // namespace wrenfold::actors
