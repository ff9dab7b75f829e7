#pragma once
// The BlueZ backend of the central: org.bluez on the system bus, through sdbus-c++.

#include <memory>
#include <optional>
#include <string>

#include "ble/src/central.hpp"

namespace ble::bluez {

struct Options {
    // Empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS honoured).
    std::optional<std::string> bus_address;
    // The event-loop thread's name (at most 15 bytes are kept).
    std::string thread_name = "ble-bluez";
};

// Connects to the bus and starts the event-loop thread; fails when the bus cannot be reached.
// Each manager is one D-Bus client with its own scan count: the program uses shared_manager.
Result<std::shared_ptr<Manager>> make_manager(const Options& options = {});

// The process's one manager, made by the first call that succeeds (its options win) and kept
// until the process ends. Every device link shares it: one connection, one loop thread, and
// one scan count, so two links never stop each other's scan.
Result<std::shared_ptr<Manager>> shared_manager(const Options& options = {});

}  // namespace ble::bluez
