/*
 * Declares an adapter handle that holds little itself: the scan counts and event hubs live in the
 * shared Core under the adapter's path, so handles for the same path work on the same state.
 */
#pragma once
// One org.bluez Adapter1 object as a central adapter.

#include <memory>
#include <string>

#include "ble/src/bluez/core.hpp"

namespace ble::bluez {

class BluezAdapter final : public Adapter {
public:
    BluezAdapter(std::shared_ptr<Core> core, std::string path) : core_(std::move(core)), path_(std::move(path)) {}

    std::string id() const override;
    Result<PowerState> power_state(const Bound& bound) override;
    Result<void> start_scan(const Bound& bound) override;
    Result<void> stop_scan(const Bound& bound) override;
    Result<std::vector<std::shared_ptr<Peripheral>>> peripherals(const Bound& bound) override;
    Subscription events(EventHandler on_event) override;

private:
    // The filter, then StartDiscovery.
    Result<void> start_discovery(const Bound& bound);

    // Keeps the bus connection and its loop thread alive while this handle exists.
    std::shared_ptr<Core> core_;
    // The D-Bus object path, also the key into the Core's scan state.
    std::string path_;
};

}  // namespace ble::bluez
