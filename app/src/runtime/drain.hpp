#pragma once
// The drain: one receiver that reads and discards every bus message, so that the bus always
// has a receiver while the program runs.

#include <thread>

#include "app/src/runtime/bus.hpp"

namespace wrenfold::app {

class Drain {
public:
    // Subscribes to the bus and starts reading on the thread "drain".
    explicit Drain(const bus::ChannelSender& bus);
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() { cancel(); }

    // Stops reading and waits for the thread, which wakes at once.
    void cancel();

private:
    bus::SharedShutdownFlag cancelled_ = bus::make_shutdown_flag();
    std::thread thread_;
};

}  // namespace wrenfold::app
