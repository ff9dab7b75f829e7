/*
 * Presents one BlueZ device path through the Peripheral interface. The handle itself keeps only
 * names and pointers: flags, characteristics and the notification stream sit in the DeviceState
 * obtained from Core.
 */
#pragma once
// One org.bluez Device1 object as a central peripheral.

#include <memory>
#include <string>

#include "ble/src/bluez/core.hpp"

namespace ble::bluez {

class BluezPeripheral final : public Peripheral {
public:
    BluezPeripheral(std::shared_ptr<Core> core, std::string path, std::string id_text);

    // The path includes the adapter, so one device seen by two adapters has two ids.
    PeripheralId id() const override { return PeripheralId{path_}; }
    std::string id_text() const override { return id_text_; }
    Result<std::optional<Properties>> properties(const Bound& bound) override;
    Result<void> connect(const Bound& bound) override;
    Result<void> disconnect(const Bound& bound) override;
    Result<bool> is_connected(const Bound& bound) override;
    Result<void> discover_services(const Bound& bound) override;
    std::vector<Characteristic> characteristics() const override;
    Result<Bytes> read(const Characteristic& characteristic, const Bound& bound) override;
    Result<void> subscribe(const Characteristic& characteristic, const Bound& bound) override;
    Result<void> write(const Characteristic& characteristic, std::span<const std::uint8_t> data, WriteType type,
                       const Bound& bound) override;
    Result<Subscription> notifications(NotificationHandler on_value, EndHandler on_end) override;

private:
    Result<std::string> characteristic_path(const Characteristic& characteristic) const;
    Result<void> load_characteristics(const Bound& bound);
    // ServicesResolved, or the device gone, or the bound passed.
    Result<void> wait_resolved(const Bound& bound);

    // Members are initialised in this order, and the constructor needs it: state_ is looked up
    // through core_, using the path argument before path_ takes it by move. Moving path_ above
    // state_ would look up an emptied string.
    std::shared_ptr<Core> core_;
    std::shared_ptr<DeviceState> state_;
    std::string path_;
    std::string id_text_;
};

}  // namespace ble::bluez
