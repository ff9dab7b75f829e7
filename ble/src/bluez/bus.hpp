#pragma once
// One D-Bus connection with its event-loop thread, started and named by us, and method calls
// made from plain threads: each is sent asynchronously and its caller waits for the reply
// within its own bound, so a late reply only lands in shared state.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include "ble/src/bluez/dbus_error.hpp"
#include "ble/src/completion.hpp"
#include "ble/src/types.hpp"

namespace ble::bluez {

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
inline constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kGattService = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";

using PropertyMap = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, PropertyMap>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceMap>;

class Bus {
public:
    // The system bus (DBUS_SYSTEM_BUS_ADDRESS honoured), or the bus at `address`.
    static Result<std::unique_ptr<Bus>> open(const std::optional<std::string>& address);
    // Leaves the event loop and joins its thread.
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Call once, after the match rules are installed.
    void start_loop(std::string thread_name);
    // Leaves the event loop and joins its thread; no handler runs after this returns.
    void stop_loop();
    bool on_loop_thread() const { return std::this_thread::get_id() == loop_.get_id(); }
    sdbus::IConnection& connection() { return *connection_; }

    // Calls `method` on org.bluez at `path` and reads one value of type T from the reply.
    template <class T, class... Args>
    Result<T> call(const std::string& path, const char* interface, const char* method, const Bound& bound,
                   const Args&... args);
    // Sends the call and returns at once: the reply (or `timeout` passing) completes what this
    // returns, which nobody has to wait for.
    template <class T, class... Args>
    Result<std::shared_ptr<Completion<T>>> send(const std::string& path, const char* interface, const char* method,
                                                Timeout timeout, const Args&... args);

    Result<PropertyMap> get_all(const std::string& path, const char* interface, const Bound& bound) {
        return call<PropertyMap>(path, kProperties, "GetAll", bound, std::string(interface));
    }
    Result<sdbus::Variant> get(const std::string& path, const char* interface, const char* name, const Bound& bound) {
        return call<sdbus::Variant>(path, kProperties, "Get", bound, std::string(interface), std::string(name));
    }

private:
    explicit Bus(std::unique_ptr<sdbus::IConnection> connection) : connection_(std::move(connection)) {}
    // Proxies live as long as the bus: a pending call's reply handler belongs to its proxy.
    sdbus::IProxy& proxy(const std::string& path);

    std::unique_ptr<sdbus::IConnection> connection_;
    std::mutex proxies_mutex_;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
    std::thread loop_;
};

template <class T, class... Args>
Result<T> Bus::call(const std::string& path, const char* interface, const char* method, const Bound& bound,
                    const Args&... args) {
    if (on_loop_thread()) return fail(Code::Other, "blocking call from the Bluetooth thread");
    auto sent = send<T>(path, interface, method, bound.timeout, args...);
    if (!sent) return tl::unexpected(sent.error());
    return (*sent)->wait(bound, fmt::format("{} on {}", method, path));
}

template <class T, class... Args>
Result<std::shared_ptr<Completion<T>>> Bus::send(const std::string& path, const char* interface, const char* method,
                                                 Timeout timeout, const Args&... args) {
    auto done = Completion<T>::create();
    try {
        auto& p = proxy(path);
        auto message = p.createMethodCall(interface, method);
        if constexpr (sizeof...(Args) > 0) (message << ... << args);
        auto on_reply = [done](sdbus::MethodReply& reply, const sdbus::Error* error) {
            if (error) {
                done->set(tl::unexpected(from_dbus(*error)));
                return;
            }
            try {
                if constexpr (std::is_void_v<T>) {
                    done->set({});
                } else {
                    T value{};
                    reply >> value;
                    done->set(std::move(value));
                }
            } catch (const sdbus::Error& e) {
                done->set(fail(Code::Other, "malformed reply: " + e.getMessage()));
            }
        };
        (void)p.callMethod(message, std::move(on_reply), std::chrono::duration_cast<std::chrono::microseconds>(timeout));
    } catch (const sdbus::Error& e) {
        return tl::unexpected(from_dbus(e));
    }
    return done;
}

// What is left of a deadline, never negative.
inline Timeout remaining(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Timeout>(deadline - std::chrono::steady_clock::now());
    return std::max(left, Timeout(0));
}
// The bound's waiter with what is left of a deadline.
inline Bound remaining(std::chrono::steady_clock::time_point deadline, const Bound& bound) {
    return Bound{remaining(deadline), bound.wait};
}

// A property of type T from a property map, when present with that type.
template <class T>
std::optional<T> property(const PropertyMap& properties, const char* name) {
    auto it = properties.find(name);
    if (it == properties.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
    try {
        return it->second.get<T>();
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

}  // namespace ble::bluez
