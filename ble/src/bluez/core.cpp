/*
 * Turns BlueZ signals into per-device state and adapter events. Match rules deliver the signals on
 * the bus's loop thread, where the handlers update the shared state under its lock, then complete
 * waiters and publish to the hubs after releasing it. One mutex guards the maps of devices, hubs
 * and order numbers, and each device state has its own. The loop starts after the rules are
 * installed and stops before they are released.
 */
#include "ble/src/bluez/core.hpp"

#include "ble/src/bluez/paths.hpp"

namespace ble::bluez {

// PowerState wins over Powered: "off-enabling" with Powered false gives Undetermined, not Off. An
// empty result means that neither property is in the map, so a caller can tell "no news" from "in
// transition".
std::optional<PowerState> power_of(const PropertyMap& changed) {
    if (auto state = property<std::string>(changed, "PowerState")) {
        if (*state == "on") return PowerState::On;
        if (*state == "off" || *state == "off-blocked") return PowerState::Off;
        return PowerState::Undetermined;  // "off-enabling", "on-disabling"
    }
    if (auto powered = property<bool>(changed, "Powered")) return *powered ? PowerState::On : PowerState::Off;
    return std::nullopt;
}

Result<std::shared_ptr<Core>> Core::create(const std::optional<std::string>& bus_address,
                                           const std::string& thread_name) {
    auto bus = Bus::open(bus_address);
    if (!bus) return tl::unexpected(bus.error());
    // Released off the loop thread: the last handle may go inside one of its callbacks.
    std::shared_ptr<Core> core(new Core(std::move(*bus)), [](Core* c) {
        // Destroying the Core joins the loop thread, which cannot join itself, so a release on
        // that thread hands the deletion to another one.
        if (c->bus_->on_loop_thread()) {
            std::thread([c] { delete c; }).detach();
        } else {
            delete c;
        }
    });
    try {
        auto& connection = core->bus().connection();
        // The handlers get a plain pointer because the Core owns the rules that hold them; a
        // shared pointer there would keep the Core alive forever. The destructor stops the loop
        // before the pointer goes stale.
        Core* raw = core.get();
        // No sender in the rules: the daemon matches well-known names, sd-bus only unique ones.
        core->matches_.push_back(connection.addMatch(
            "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
            "path_namespace='/org/bluez'",
            [raw](sdbus::Message& m) { raw->on_properties_changed(m); }));
        core->matches_.push_back(connection.addMatch(
            "type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
            [raw](sdbus::Message& m) { raw->on_interfaces_added(m); }));
        core->matches_.push_back(connection.addMatch(
            "type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
            [raw](sdbus::Message& m) { raw->on_interfaces_removed(m); }));
    } catch (const sdbus::Error& e) {
        return tl::unexpected(from_dbus(e));
    }
    core->bus().start_loop(thread_name);
    return core;
}

Core::~Core() {
    // No handler may run while the rules and the connection go away.
    bus_->stop_loop();
    matches_.clear();
    bus_.reset();
}

// Creates the state on first use. A caller's pointer stays valid after the device is removed, but
// a later call for that path then returns a fresh state.
std::shared_ptr<DeviceState> Core::device(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& state = devices_[path];
    if (!state) state = std::make_shared<DeviceState>();
    return state;
}

// Subscribers and publishers get the same hub whichever of them asks first.
std::shared_ptr<Hub<CentralEvent>> Core::events(const std::string& adapter_path) {
    std::lock_guard lock(mutex_);
    auto& hub = events_[adapter_path];
    if (!hub) hub = std::make_shared<Hub<CentralEvent>>();
    return hub;
}

// Gives a path its number at first sight and the same one from then on. A removal does not erase
// it, so a device that comes back keeps its place in the list.
std::uint64_t Core::order(const std::string& device_path) {
    std::lock_guard lock(mutex_);
    auto [it, added] = order_.try_emplace(device_path, next_order_);
    if (added) ++next_order_;
    return it->second;
}

void Core::on_properties_changed(sdbus::Message& message) {
    std::string interface;
    PropertyMap changed;
    try {
        message >> interface >> changed;
    } catch (const sdbus::Error&) {
        return;  // not the signal we know; nothing to lose
    }
    const std::string path = message.getPath();

    if (interface == kAdapter) {
        if (auto power = power_of(changed)) events(path)->publish(PowerChanged{*power});
        return;
    }
    if (interface == kDevice) {
        auto state = device(path);
        if (auto resolved = property<bool>(changed, "ServicesResolved")) {
            // Waiters are taken out under the lock and completed after it, so code run by a
            // completion can lock the state again. A false value leaves them waiting.
            std::vector<std::shared_ptr<Completion<void>>> waiting;
            {
                std::lock_guard lock(state->mutex);
                state->services_resolved = *resolved;
                if (*resolved) waiting.swap(state->resolving);
            }
            for (auto& w : waiting) w->set({});
        }
        if (auto connected = property<bool>(changed, "Connected")) {
            if (*connected) {
                {
                    std::lock_guard lock(state->mutex);
                    state->connected = true;
                }
                // The flag is set before the event goes out, so a subscriber that looks at the
                // state finds it connected.
                events(adapter_path_of(path))->publish(PeripheralConnected{PeripheralId{path}});
            } else {
                // A disconnect keeps the map entry, so the same state serves the next connection.
                device_gone(path, false);
            }
        }
        return;
    }
    if (interface == kGattCharacteristic) {
        auto value = property<std::vector<std::uint8_t>>(changed, "Value");
        if (!value) return;
        auto state = device(device_path_of(path));
        std::optional<Uuid> uuid;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->uuid_by_path.find(path);
            // A value counts only if its characteristic is known and subscribed; other value
            // changes are dropped.
            if (it != state->uuid_by_path.end() && state->subscribed.contains(path)) uuid = it->second;
        }
        // Every change is one delivery, equal values included.
        if (uuid) state->notifications.publish(Notification{*uuid, std::move(*value)});
    }
}

void Core::on_interfaces_added(sdbus::Message& message) {
    sdbus::ObjectPath path;
    InterfaceMap interfaces;
    try {
        message >> path >> interfaces;
    } catch (const sdbus::Error&) {
        return;
    }
    // Services and characteristics are announced by this signal too; only devices matter here.
    if (!interfaces.contains(kDevice)) return;
    // Called for its side effect: the device gets its number on arrival, even if nobody lists the
    // peripherals until later.
    order(path);
    events(adapter_path_of(path))->publish(PeripheralDiscovered{PeripheralId{path}});
}

void Core::on_interfaces_removed(sdbus::Message& message) {
    sdbus::ObjectPath path;
    std::vector<std::string> interfaces;
    try {
        message >> path >> interfaces;
    } catch (const sdbus::Error&) {
        return;
    }
    if (std::find(interfaces.begin(), interfaces.end(), kDevice) != interfaces.end()) device_gone(path, true);
}

// Handles both a disconnect and a removal. The map lock is released before the device lock is
// taken, and both before anything is published, since events() takes the map lock again.
void Core::device_gone(const std::string& path, bool removed) {
    std::shared_ptr<DeviceState> state;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(path);
        if (it == devices_.end()) return;  // never handed out: nobody to tell
        state = it->second;
        if (removed) devices_.erase(it);
    }
    bool was_connected;
    std::vector<std::shared_ptr<Completion<void>>> waiting;
    {
        std::lock_guard lock(state->mutex);
        // Remembered so that a disconnect is reported once: Connected false followed by
        // InterfacesRemoved finds the flag cleared the second time and publishes nothing more.
        was_connected = state->connected;
        state->connected = false;
        state->services_resolved = false;
        state->subscribed.clear();
        waiting.swap(state->resolving);
    }
    // Callers waiting for services fail now with NotConnected instead of running into their
    // time-out.
    for (auto& w : waiting) w->set(fail(Code::NotConnected, path));
    state->notifications.end();
    if (was_connected) events(adapter_path_of(path))->publish(PeripheralDisconnected{PeripheralId{path}});
}

}  // namespace ble::bluez
