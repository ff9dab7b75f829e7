#pragma once
// The state the BlueZ backend shares between its handles and its event-loop thread: what the
// signals of org.bluez have told about each device, the adapters' event streams and the
// in-process scan count.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ble/src/bluez/bus.hpp"
#include "ble/src/central.hpp"
#include "ble/src/completion.hpp"
#include "ble/src/hub.hpp"

namespace ble::bluez {

// An adapter's power from its PowerState (transitions: undetermined) or, on older BlueZ
// versions without it, from Powered; empty when neither is in the map.
std::optional<PowerState> power_of(const PropertyMap& properties);

struct DeviceState {
    std::mutex mutex;
    bool connected = false;
    bool services_resolved = false;
    // Discoveries waiting for ServicesResolved: answered when it comes or the device goes.
    std::vector<std::shared_ptr<Completion<void>>> resolving;
    std::vector<Characteristic> characteristics;
    std::map<Uuid, std::string> path_by_uuid;  // the first characteristic with that UUID
    std::map<std::string, Uuid> uuid_by_path;
    std::set<std::string> subscribed;  // characteristic paths with StartNotify done
    Hub<Notification> notifications;
};

class Core {
public:
    // Connects, installs the match rules and starts the named event-loop thread.
    static Result<std::shared_ptr<Core>> create(const std::optional<std::string>& bus_address,
                                                const std::string& thread_name);
    ~Core();

    Bus& bus() { return *bus_; }
    std::shared_ptr<DeviceState> device(const std::string& path);
    std::shared_ptr<Hub<CentralEvent>> events(const std::string& adapter_path);
    // Discovery order of a device path (first seen first).
    std::uint64_t order(const std::string& device_path);

    // BlueZ counts discovery per D-Bus client, and this process is one client: the links'
    // scans are counted here, per adapter path. The lock is never held across a wait.
    struct Scan {
        int refs = 0;     // links whose scan is on
        int starts = 0;   // starts sent and not answered yet
        bool on = false;  // as far as BlueZ has answered, it discovers for this process
        // A StopDiscovery not answered yet. BlueZ refuses a start meanwhile: a link that starts
        // then counts itself in, and discovery is started again once the stop is answered.
        std::shared_ptr<Completion<void>> stopping;
    };
    std::mutex scan_mutex;
    std::map<std::string, Scan> scans;

private:
    explicit Core(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}

    void on_properties_changed(sdbus::Message& message);
    void on_interfaces_added(sdbus::Message& message);
    void on_interfaces_removed(sdbus::Message& message);
    void device_gone(const std::string& path, bool removed);

    std::unique_ptr<Bus> bus_;
    std::vector<sdbus::Slot> matches_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<DeviceState>> devices_;
    std::map<std::string, std::shared_ptr<Hub<CentralEvent>>> events_;
    std::map<std::string, std::uint64_t> order_;
    std::uint64_t next_order_ = 0;
};

}  // namespace ble::bluez
