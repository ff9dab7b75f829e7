/*
 * Opens the bus connection and lists the Bluetooth adapters found on it. A manager holds the Core
 * and hands it to each adapter it makes, so they all work over one connection.
 */
#include "ble/src/bluez/manager.hpp"

#include <algorithm>
#include <mutex>

#include "ble/src/bluez/adapter.hpp"

namespace ble::bluez {
namespace {

class BluezManager final : public Manager {
public:
    explicit BluezManager(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    // Makes new adapter handles on each call; with no adapter present the list is empty, which is
    // not an error.
    Result<std::vector<std::shared_ptr<Adapter>>> adapters(const Bound& bound) override {
        auto objects = core_->bus().call<ManagedObjects>("/", kObjectManager, "GetManagedObjects", bound);
        if (!objects) return tl::unexpected(objects.error());
        std::vector<std::shared_ptr<Adapter>> out;
        // Map order: sorted by path, so hci0 comes first.
        for (auto& [path, interfaces] : *objects) {
            if (interfaces.contains(kAdapter)) out.push_back(std::make_shared<BluezAdapter>(core_, path));
        }
        return out;
    }

private:
    std::shared_ptr<Core> core_;
};

}  // namespace

Result<std::shared_ptr<Manager>> make_manager(const Options& options) {
    auto core = Core::create(options.bus_address, options.thread_name);
    if (!core) return tl::unexpected(core.error());
    return std::shared_ptr<Manager>(std::make_shared<BluezManager>(std::move(*core)));
}

}  // namespace ble::bluez

namespace ble::bluez {

Result<std::shared_ptr<Manager>> shared_manager(const Options& options) {
    static std::mutex mutex;
    static std::shared_ptr<Manager> shared;
    // Held while the manager is made, so threads racing for the first call wait and get the same
    // one.
    std::lock_guard lock(mutex);
    if (!shared) {
        auto made = make_manager(options);
        // A failure is not stored: the next call tries again with its own options.
        if (!made) return made;
        shared = std::move(*made);
    }
    return shared;
}

}  // namespace ble::bluez
