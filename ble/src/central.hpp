#pragma once
// The Bluetooth LE central as the device links see it: synchronous calls from plain threads,
// each bounded by the caller's time-out and waited for through the caller's waiter (see Bound),
// and streams delivered through callbacks. Of the calls a caller gives up, only a Connect and a
// scan start can be taken back: the others' answers are dropped when they come.
//
// Callbacks run on the backend's own thread. They must only hand work over (queue it, wake a
// thread): a blocking call into the backend from inside a callback fails at once instead of
// waiting for the thread that is running it.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ble/src/claims.hpp"
#include "ble/src/error.hpp"
#include "ble/src/subscription.hpp"
#include "ble/src/types.hpp"
#include "ble/src/waiter.hpp"

namespace ble {

using EventHandler = std::function<void(const CentralEvent&)>;
using NotificationHandler = std::function<void(const Notification&)>;
using EndHandler = std::function<void()>;

class Peripheral {
public:
    virtual ~Peripheral() = default;

    virtual PeripheralId id() const = 0;
    // BlueZ: the device address, upper case with colons.
    virtual std::string id_text() const = 0;

    // Empty when the stack knows nothing about the peripheral (any more).
    virtual Result<std::optional<Properties>> properties(const Bound& bound) = 0;

    // When the caller stops waiting, the Connect is cancelled at the stack before this returns
    // Cancelled (with BlueZ, a Disconnect of the device cancels a Connect not answered yet).
    virtual Result<void> connect(const Bound& bound) = 0;
    // Lets the device go. The stack carries it out even when the caller stops waiting (its
    // answer is dropped then): a caller that needs the device free waits for all of it. Its
    // waiter may do other work meanwhile, such as reading what the device still sends.
    virtual Result<void> disconnect(const Bound& bound) = 0;
    virtual Result<bool> is_connected(const Bound& bound) = 0;

    // Waits until the peripheral's services are known; then characteristics() lists them.
    virtual Result<void> discover_services(const Bound& bound) = 0;
    // The characteristics found by the last discovery, in service order. No traffic.
    virtual std::vector<Characteristic> characteristics() const = 0;

    virtual Result<Bytes> read(const Characteristic& characteristic, const Bound& bound) = 0;
    // Asks the peripheral to notify (or indicate) the characteristic's value.
    virtual Result<void> subscribe(const Characteristic& characteristic, const Bound& bound) = 0;
    // A write without response fails when the characteristic does not allow it. A write given
    // up may still reach the device.
    virtual Result<void> write(const Characteristic& characteristic, std::span<const std::uint8_t> data,
                               WriteType type, const Bound& bound) = 0;

    // The values of every subscribed characteristic, in arrival order. The stream ends
    // (on_end, once) when the peripheral disconnects; fails with NotConnected when it is not
    // connected. No traffic.
    virtual Result<Subscription> notifications(NotificationHandler on_value, EndHandler on_end) = 0;
};

class Adapter {
public:
    virtual ~Adapter() = default;

    // BlueZ: "hci0".
    virtual std::string id() const = 0;
    virtual Result<PowerState> power_state(const Bound& bound) = 0;

    // Scans for every peripheral (no filter). Starts and stops are counted inside the
    // process: the scan ends with the last stop, so two links never end each other's scan. A
    // start given up counts for nothing: if the stack starts the scan after all, it is stopped
    // then, unless another link scans by then.
    virtual Result<void> start_scan(const Bound& bound) = 0;
    virtual Result<void> stop_scan(const Bound& bound) = 0;

    // The peripherals seen so far (or known from before), in a stable order.
    virtual Result<std::vector<std::shared_ptr<Peripheral>>> peripherals(const Bound& bound) = 0;

    // Discoveries, connections, disconnections (by peripheral id) and power changes. No traffic.
    virtual Subscription events(EventHandler on_event) = 0;
};

class Manager {
public:
    virtual ~Manager() = default;

    // Sorted by id, so "the first adapter" is always the same one.
    virtual Result<std::vector<std::shared_ptr<Adapter>>> adapters(const Bound& bound) = 0;

    // The devices held by the links made through this central. The program makes every link
    // through one central, so one table serves all its device actors.
    const ClaimTable& claims() const { return claims_; }

private:
    ClaimTable claims_;
};

}  // namespace ble
