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
    Result<PowerState> power_state(Timeout timeout) override;
    Result<void> start_scan(Timeout timeout) override;
    Result<void> stop_scan(Timeout timeout) override;
    Result<std::vector<std::shared_ptr<Peripheral>>> peripherals(Timeout timeout) override;
    Subscription events(EventHandler on_event) override;

private:
    std::shared_ptr<Core> core_;
    std::string path_;
};

}  // namespace ble::bluez
