#pragma once
// A fake org.bluez service: plays a scripted fake::World on a D-Bus bus (a private
// dbus-daemon in tests) the way bluetoothd shows devices. Adapters appear as Adapter1 objects,
// seen peripherals as Device1 objects (InterfacesAdded), their GATT services and
// characteristics after Connect, followed by ServicesResolved; notifications are
// PropertiesChanged of Value. The GAP service (0x1800) is hidden, as BlueZ hides it.
// Discovery is counted per D-Bus client, as BlueZ does: a second StartDiscovery from the same
// client fails with InProgress, and StopDiscovery ends that client's discovery.
//
// SetDiscoveryFilter is the operation DiscoveryFilter, which only this front end has.
// Injected errors become D-Bus errors (permission denied: AccessDenied; not connected:
// org.bluez.Error.NotConnected; not found: DoesNotExist; timed out: NoReply; other: Failed);
// injected delays delay the reply. A Disconnect cancels a Connect of the device that has no
// reply yet, as BlueZ does: that Connect fails with org.bluez.Error.Failed (the world counts
// it). Power states show the world's current one (set_power changes it with a
// PropertiesChanged); sequences advance only in the in-process fake.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "ble/src/fake/world.hpp"

namespace ble::fake_bluez {

class Service {
public:
    // Takes the name org.bluez on the bus at `address` and serves `world` there; its
    // event-loop thread is named "fake-bluez". Fails with the D-Bus error's text.
    static Result<std::unique_ptr<Service>> start(std::shared_ptr<fake::World> world, const std::string& address);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // What clients asked for, counted once answered: a call made after a count sees the answer.
    int discovery_starts() const;
    int discovery_stops() const;
    bool discovering(const std::string& adapter) const;
    std::string last_transport_filter() const;

    // Overrides the adapter's PowerState text (for example "off-enabling"), or removes the
    // property when empty, as older BlueZ versions have none.
    void set_power_state_text(const std::string& adapter, std::optional<std::string> text);

private:
    struct Life;
    struct DeviceObjects;

    Service(std::shared_ptr<fake::World> world, std::unique_ptr<sdbus::IConnection> connection);
    void add_adapter(const std::string& id);
    void add_device(const std::string& adapter, const std::string& id);
    void add_gatt(const std::string& id);
    void on_world(const fake::WorldEvent& event);
    std::string device_path(const std::string& id) const;

    std::shared_ptr<fake::World> world_;
    std::shared_ptr<Life> life_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::thread loop_;
    Subscription world_events_;

    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<sdbus::IObject>> adapters_;
    std::map<std::string, std::optional<std::string>> power_text_;
    std::map<std::string, std::set<std::string>> discovering_;  // adapter -> client names
    std::map<std::string, std::unique_ptr<DeviceObjects>> devices_;
    int discovery_starts_ = 0;
    int discovery_stops_ = 0;
    std::string transport_filter_;
};

}  // namespace ble::fake_bluez
