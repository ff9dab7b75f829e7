/*
 * Opens the D-Bus connection, runs its event loop on a named thread and keeps one proxy per object
 * path. Opening and starting are separate steps, so that match rules can be installed in between.
 */
#include "ble/src/bluez/bus.hpp"

#include <pthread.h>

namespace ble::bluez {

Result<std::unique_ptr<Bus>> Bus::open(const std::optional<std::string>& address) {
    try {
        auto connection = address ? sdbus::createSessionBusConnectionWithAddress(*address)
                                  : sdbus::createSystemBusConnection();
        return std::unique_ptr<Bus>(new Bus(std::move(connection)));
    } catch (const sdbus::Error& e) {
        auto error = from_dbus(e);
        error.detail = "cannot reach the system bus: " + error.detail;
        return tl::unexpected(std::move(error));
    }
}

Bus::~Bus() {
    // The loop ends first, since reply handlers running on it belong to the proxies cleared next.
    stop_loop();
    proxies_.clear();
}

void Bus::stop_loop() {
    // Not joinable if the loop never started or has already been stopped, so a repeated call does
    // nothing.
    if (loop_.joinable()) {
        connection_->leaveEventLoop();
        loop_.join();
    }
}

void Bus::start_loop(std::string thread_name) {
    loop_ = std::thread([this, name = std::move(thread_name)] {
        // Linux refuses thread names longer than 15 characters.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        try {
            connection_->enterEventLoop();
        } catch (const sdbus::Error&) {
            // The connection broke; callers see their calls time out or fail.
        }
    });
}

sdbus::IProxy& Bus::proxy(const std::string& path) {
    // Held during creation too, so two threads asking for one path share a single proxy.
    std::lock_guard lock(proxies_mutex_);
    auto& slot = proxies_[path];
    if (!slot) slot = sdbus::createProxy(*connection_, kService, path);
    return *slot;
}

}  // namespace ble::bluez
