#include "ble/src/bluez/adapter.hpp"

#include <algorithm>

#include "ble/src/bluez/paths.hpp"
#include "ble/src/bluez/peripheral.hpp"

namespace ble::bluez {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string BluezAdapter::id() const { return last_component(path_); }

Result<PowerState> BluezAdapter::power_state(Timeout timeout) {
    auto all = core_->bus().get_all(path_, kAdapter, timeout);
    if (!all) return tl::unexpected(all.error());
    return power_of(*all).value_or(PowerState::Undetermined);
}

Result<void> BluezAdapter::start_scan(Timeout timeout) {
    const auto deadline = Clock::now() + timeout;
    // BlueZ counts discovery per D-Bus client, and this process is one client: count here.
    std::lock_guard lock(core_->scan_mutex);
    int& refs = core_->scan_refs[path_];
    if (refs == 0) {
        PropertyMap filter{{"Transport", sdbus::Variant(std::string("le"))}};
        auto filtered = core_->bus().call<void>(path_, kAdapter, "SetDiscoveryFilter", timeout, filter);
        if (!filtered) return filtered;
        auto started = core_->bus().call<void>(path_, kAdapter, "StartDiscovery", remaining(deadline));
        if (!started && started.error().detail.rfind("org.bluez.Error.InProgress", 0) != 0) return started;
    }
    ++refs;
    return {};
}

Result<void> BluezAdapter::stop_scan(Timeout timeout) {
    std::lock_guard lock(core_->scan_mutex);
    int& refs = core_->scan_refs[path_];
    if (refs == 0) return {};
    if (--refs > 0) return {};
    return core_->bus().call<void>(path_, kAdapter, "StopDiscovery", timeout);
}

Result<std::vector<std::shared_ptr<Peripheral>>> BluezAdapter::peripherals(Timeout timeout) {
    auto objects = core_->bus().call<ManagedObjects>("/", kObjectManager, "GetManagedObjects", timeout);
    if (!objects) return tl::unexpected(objects.error());
    struct Seen {
        std::uint64_t order;
        std::string path;
        std::string id_text;
        bool connected;
    };
    std::vector<Seen> seen;
    for (auto& [path, interfaces] : *objects) {
        auto it = interfaces.find(kDevice);
        if (it == interfaces.end()) continue;
        auto adapter = property<sdbus::ObjectPath>(it->second, "Adapter");
        if (adapter ? *adapter != path_ : adapter_path_of(path) != path_) continue;
        std::string id_text = address_text_of(path);
        if (auto address = property<std::string>(it->second, "Address")) {
            if (auto parsed = Address::parse(*address)) id_text = parsed->to_string();
        }
        seen.push_back(Seen{core_->order(path), path, std::move(id_text),
                            property<bool>(it->second, "Connected").value_or(false)});
    }
    // First seen first; one batch in path order.
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.order < b.order; });
    std::vector<std::shared_ptr<Peripheral>> out;
    for (auto& s : seen) {
        if (s.connected) {
            auto state = core_->device(s.path);
            std::lock_guard lock(state->mutex);
            state->connected = true;
        }
        out.push_back(std::make_shared<BluezPeripheral>(core_, s.path, s.id_text));
    }
    return out;
}

Subscription BluezAdapter::events(EventHandler on_event) { return core_->events(path_)->add(std::move(on_event)); }

}  // namespace ble::bluez
