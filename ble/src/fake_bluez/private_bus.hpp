#pragma once
// A private dbus-daemon for tests: started as a child of the calling thread, ended by its pid
// (SIGTERM, then SIGKILL) when the object goes, and killed by the kernel if the thread that
// started it dies first, so a crashed test leaves no daemon behind.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "ble/src/error.hpp"

namespace ble::fake_bluez {

class PrivateBus {
public:
    // Waits at most `bound` for the daemon to print its address.
    static Result<std::unique_ptr<PrivateBus>> start(std::chrono::milliseconds bound = std::chrono::seconds(10));
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The address to connect to (for DBUS_SYSTEM_BUS_ADDRESS or Options::bus_address).
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

private:
    PrivateBus(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}

    pid_t pid_;
    std::string address_;
};

}  // namespace ble::fake_bluez
