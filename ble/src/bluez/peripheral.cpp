/*
 * Drives one BlueZ device: connects it, waits for its services, maps characteristic UUIDs to
 * object paths, and reads, writes and subscribes through those paths. A connect comes first,
 * because waiting for unresolved services fails while the shared state says disconnected.
 * Discovery comes next, because subscribe, write and ordinary reads find their target in the map
 * it fills. The flags, lists and maps in DeviceState are used under its mutex, which is released
 * before a bus call or a wait.
 */
#include "ble/src/bluez/peripheral.hpp"

#include <algorithm>

#include "ble/src/bluez/paths.hpp"

namespace ble::bluez {
namespace {

using Clock = std::chrono::steady_clock;

// The names ["read", "notify"] give Read and Notify; a name that is not in the table is skipped.
CharFlags flags_of(const std::vector<std::string>& names) {
    static const std::pair<const char*, CharFlag> table[] = {
        {"broadcast", CharFlag::Broadcast},
        {"read", CharFlag::Read},
        {"write-without-response", CharFlag::WriteWithoutResponse},
        {"write", CharFlag::Write},
        {"notify", CharFlag::Notify},
        {"indicate", CharFlag::Indicate},
        {"authenticated-signed-writes", CharFlag::AuthenticatedSignedWrites},
        {"extended-properties", CharFlag::ExtendedProperties},
    };
    CharFlags flags;
    for (auto& name : names) {
        for (auto& [text, flag] : table) {
            if (name == text) flags.set(flag);
        }
    }
    return flags;
}

}  // namespace

BluezPeripheral::BluezPeripheral(std::shared_ptr<Core> core, std::string path, std::string id_text)
    : core_(std::move(core)), state_(core_->device(path)), path_(std::move(path)), id_text_(std::move(id_text)) {}

// Has three outcomes: the properties, an empty optional for a device BlueZ no longer has, or an
// error when the question itself failed.
Result<std::optional<Properties>> BluezPeripheral::properties(const Bound& bound) {
    auto all = core_->bus().get_all(path_, kDevice, bound);
    if (!all) {
        // The device object is gone: nothing is known about it any more.
        if (all.error().code == Code::NotFound) return std::optional<Properties>{};
        return tl::unexpected(all.error());
    }
    Properties out;
    out.local_name = property<std::string>(*all, "Name");  // not Alias: BlueZ makes one up
    // An address that does not parse becomes the default Address{} and does not fail the call.
    if (auto address = property<std::string>(*all, "Address")) out.address = Address::parse(*address).value_or(Address{});
    if (auto data = property<std::map<std::uint16_t, sdbus::Variant>>(*all, "ManufacturerData")) {
        for (auto& [company, value] : *data) {
            if (!value.containsValueOfType<std::vector<std::uint8_t>>()) continue;  // malformed entry: skipped
            out.manufacturer_data[company] = value.get<std::vector<std::uint8_t>>();
        }
    }
    return std::optional<Properties>(std::move(out));
}

// Sends first and waits separately, so that a caller who gives up regains control while the
// Connect is still pending and can be cancelled.
Result<void> BluezPeripheral::connect(const Bound& bound) {
    if (core_->bus().on_loop_thread()) return fail(Code::Other, "blocking call from the Bluetooth thread");
    auto sent = core_->bus().send<void>(path_, kDevice, "Connect", bound.timeout);
    if (!sent) return tl::unexpected(sent.error());
    auto done = (*sent)->wait(bound, "Connect on " + path_);
    if (!done && done.error().code == Code::Cancelled) {
        // A Disconnect cancels the Connect BlueZ has not answered yet; that answer, an error,
        // and the Disconnect's own are left to land unread.
        (void)core_->bus().send<void>(path_, kDevice, "Disconnect", bound.timeout);
        return done;
    }
    // Set as soon as the reply is in: wait_resolved and notifications refuse a device whose flag
    // is false, and a caller may go straight on to them.
    if (done) {
        std::lock_guard lock(state_->mutex);
        state_->connected = true;
    }
    return done;
}

Result<void> BluezPeripheral::disconnect(const Bound& bound) {
    return core_->bus().call<void>(path_, kDevice, "Disconnect", bound);
}

// Asks BlueZ and does not use the shared flag, so it costs a round trip and can fail.
Result<bool> BluezPeripheral::is_connected(const Bound& bound) {
    auto value = core_->bus().get(path_, kDevice, "Connected", bound);
    if (!value) return tl::unexpected(value.error());
    // Checked first because get throws when the variant holds another type.
    if (!value->containsValueOfType<bool>()) return fail(Code::Other, "Connected is not a boolean");
    return value->get<bool>();
}

// One deadline covers both steps: if resolving takes 7 s of a 10 s time-out, about 3 s are left
// for loading.
Result<void> BluezPeripheral::discover_services(const Bound& bound) {
    const auto deadline = Clock::now() + bound.timeout;
    // BlueZ discovers on its own after connecting; ServicesResolved marks the end.
    if (auto resolved = wait_resolved(bound); !resolved) return resolved;
    return load_characteristics(remaining(deadline, bound));
}

// Returns at once when the services are already known. Otherwise it lists a completion, reads the
// property and, if that is still false on a connected device, waits for the completion to be
// answered.
Result<void> BluezPeripheral::wait_resolved(const Bound& bound) {
    const auto deadline = Clock::now() + bound.timeout;
    auto resolved = Completion<void>::create();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->services_resolved) return {};
        // Listed before the property is read: a change meanwhile is not missed.
        state_->resolving.push_back(resolved);
    }
    // Each way out after the push must unlist the completion, or abandoned ones would pile up. The
    // exits below that already hold the mutex erase it directly, since locking it again through
    // this lambda would deadlock.
    const auto forget = [&] {
        std::lock_guard lock(state_->mutex);
        std::erase(state_->resolving, resolved);
    };
    auto value = core_->bus().get(path_, kDevice, "ServicesResolved", remaining(deadline, bound));
    if (!value) {
        forget();
        return tl::unexpected(value.error());
    }
    {
        std::lock_guard lock(state_->mutex);
        // Only ever raises the flag: a false read here may be older than a change recorded
        // meanwhile, and must not undo it.
        if (value->containsValueOfType<bool>() && value->get<bool>()) state_->services_resolved = true;
        if (state_->services_resolved) {
            std::erase(state_->resolving, resolved);
            return {};
        }
        // A disconnection ends the wait too: the services will not come.
        if (!state_->connected) {
            std::erase(state_->resolving, resolved);
            return fail(Code::NotConnected, id_text_);
        }
    }
    auto done = resolved->wait(remaining(deadline, bound), "services of " + path_);
    forget();
    // Gives these two failures a plainer detail; others, such as Cancelled, pass through
    // unchanged.
    if (!done && done.error().code == Code::NotConnected) return fail(Code::NotConnected, id_text_);
    if (!done && done.error().code == Code::TimedOut) return fail(Code::TimedOut, "services not resolved");
    return done;
}

// Builds the tables in locals from one reply and puts them in place under a single lock, so a
// reader sees the old set or the new one, never a mixture. A failed call leaves the old set.
Result<void> BluezPeripheral::load_characteristics(const Bound& bound) {
    auto objects = core_->bus().call<ManagedObjects>("/", kObjectManager, "GetManagedObjects", bound);
    if (!objects) return tl::unexpected(objects.error());
    // The closing slash leaves out the device object itself and any sibling whose name merely
    // begins with this one's.
    const std::string prefix = path_ + "/";
    // A characteristic names its service by object path, so the service UUIDs are collected by
    // path first.
    std::map<std::string, Uuid> services;
    for (auto& [path, interfaces] : *objects) {
        if (path.rfind(prefix, 0) != 0) continue;
        auto it = interfaces.find(kGattService);
        if (it == interfaces.end()) continue;
        if (auto text = property<std::string>(it->second, "UUID")) {
            if (auto uuid = Uuid::parse(*text)) services[path] = *uuid;
        }
    }
    std::vector<Characteristic> characteristics;
    std::map<Uuid, std::string> path_by_uuid;
    std::map<std::string, Uuid> uuid_by_path;
    // Object paths carry the attribute handles, so map order is handle order.
    for (auto& [path, interfaces] : *objects) {
        if (path.rfind(prefix, 0) != 0) continue;
        auto it = interfaces.find(kGattCharacteristic);
        if (it == interfaces.end()) continue;
        auto text = property<std::string>(it->second, "UUID");
        auto uuid = text ? Uuid::parse(*text) : std::nullopt;
        if (!uuid) continue;  // malformed object: skipped
        // Stays at this default when the service is absent or malformed; the characteristic is
        // still listed.
        Uuid service{};
        if (auto service_path = property<sdbus::ObjectPath>(it->second, "Service")) {
            if (auto found = services.find(*service_path); found != services.end()) service = found->second;
        }
        auto flags = property<std::vector<std::string>>(it->second, "Flags").value_or(std::vector<std::string>{});
        characteristics.push_back(Characteristic{*uuid, service, flags_of(flags)});
        // Keeps the first path: if char000b and char0010 share a UUID, char000b is the one used,
        // while uuid_by_path records both.
        path_by_uuid.try_emplace(*uuid, path);
        uuid_by_path[path] = *uuid;
    }
    // BlueZ keeps the GAP Device Name to itself; reads of it are served from Name.
    if (!path_by_uuid.contains(device_name_uuid)) {
        // This entry has no object path, so characteristic_path fails for it and read takes its
        // fallback.
        characteristics.push_back(Characteristic{device_name_uuid, generic_access_uuid, CharFlags{CharFlag::Read}});
    }
    std::lock_guard lock(state_->mutex);
    state_->characteristics = std::move(characteristics);
    state_->path_by_uuid = std::move(path_by_uuid);
    state_->uuid_by_path = std::move(uuid_by_path);
    return {};
}

// Returns a copy, so the caller can go through it without the lock while a new discovery replaces
// the list.
std::vector<Characteristic> BluezPeripheral::characteristics() const {
    std::lock_guard lock(state_->mutex);
    return state_->characteristics;
}

// Matches by UUID alone, and fails with NotFound until a discovery has filled the map.
Result<std::string> BluezPeripheral::characteristic_path(const Characteristic& characteristic) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->path_by_uuid.find(characteristic.uuid);
    if (it == state_->path_by_uuid.end()) return fail(Code::NotFound, "characteristic " + characteristic.uuid.to_string());
    return it->second;
}

Result<Bytes> BluezPeripheral::read(const Characteristic& characteristic, const Bound& bound) {
    auto path = characteristic_path(characteristic);
    // A real object for the Device Name wins; the Name property is used only when there is none.
    if (!path && characteristic.uuid == device_name_uuid) {
        auto name = core_->bus().get(path_, kDevice, "Name", bound);
        if (!name) {
            // from_dbus gives Other to error names outside its table; here that is taken to mean
            // the Name property is missing.
            if (name.error().code == Code::Other) return fail(Code::NotFound, "the device has no name");
            return tl::unexpected(name.error());
        }
        if (!name->containsValueOfType<std::string>()) return fail(Code::Other, "Name is not a string");
        auto text = name->get<std::string>();
        return Bytes(text.begin(), text.end());
    }
    if (!path) return tl::unexpected(path.error());
    return core_->bus().call<Bytes>(*path, kGattCharacteristic, "ReadValue", bound, PropertyMap{});
}

Result<void> BluezPeripheral::subscribe(const Characteristic& characteristic, const Bound& bound) {
    auto path = characteristic_path(characteristic);
    if (!path) return tl::unexpected(path.error());
    // Marked first: a value may follow StartNotify's reply at once.
    {
        std::lock_guard lock(state_->mutex);
        state_->subscribed.insert(*path);
    }
    auto done = core_->bus().call<void>(*path, kGattCharacteristic, "StartNotify", bound);
    // Takes the mark back, as the set stands for characteristics with notifications on.
    if (!done) {
        std::lock_guard lock(state_->mutex);
        state_->subscribed.erase(*path);
    }
    return done;
}

Result<void> BluezPeripheral::write(const Characteristic& characteristic, std::span<const std::uint8_t> data,
                                    WriteType type, const Bound& bound) {
    auto path = characteristic_path(characteristic);
    if (!path) return tl::unexpected(path.error());
    CharFlags flags;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& c : state_->characteristics) {
            if (c.uuid == characteristic.uuid) flags = c.flags;
        }
    }
    // Refused here, before any traffic; a write with response is not checked against the flags and
    // is left to BlueZ.
    if (type == WriteType::WithoutResponse && !flags.has(CharFlag::WriteWithoutResponse)) {
        return fail(Code::Other, "write without response not permitted");
    }
    // BlueZ's "request" is the acknowledged write and "command" the unacknowledged one.
    PropertyMap options{{"type", sdbus::Variant(std::string(type == WriteType::WithResponse ? "request" : "command"))}};
    return core_->bus().call<void>(*path, kGattCharacteristic, "WriteValue", bound, Bytes(data.begin(), data.end()),
                                   options);
}

Result<Subscription> BluezPeripheral::notifications(NotificationHandler on_value, EndHandler on_end) {
    // Registered before the check: a disconnection after it still ends this stream.
    auto sub = state_->notifications.add(std::move(on_value), std::move(on_end));
    // Declared after sub, so on failure the mutex is released before sub is destroyed.
    std::lock_guard lock(state_->mutex);
    if (!state_->connected) return fail(Code::NotConnected, id_text_);
    return sub;
}

}  // namespace ble::bluez
