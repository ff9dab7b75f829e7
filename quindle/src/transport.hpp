#pragma once
// The Bluetooth LE link to one Square Golf Omni: found, connected and subscribed by connect;
// notifications queue for a reader that never waits; writes and reads run under time-outs;
// the device is released when the link is dropped. The link holds its device's claim in the
// central's table for its whole life, so two links never share a device, and it disconnects
// only a device that it connected itself.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "ble/src/central.hpp"
#include "quindle/src/client_transport.hpp"
#include "quindle/src/error.hpp"
#include "quindle/src/link_timings.hpp"
#include "ble/src/notification_queue.hpp"
#include "quindle/src/link_host.hpp"

namespace quindle::transport {

inline constexpr ::ble::Uuid evt_uuid = ::ble::uuid("86602102-6b7e-439a-bdd1-489a3213e9bb");
inline constexpr ::ble::Uuid command_uuid = ::ble::uuid("86602101-6b7e-439a-bdd1-489a3213e9bb");

// Shared by a link and the callbacks that feed it.
struct LinkFlags {
    // The notifications ended, the device was reported disconnected, or disconnect was called.
    std::atomic<bool> disconnected{false};
    // The adapter reported this device disconnected: nothing needs to be sent to it.
    std::atomic<bool> central_reported{false};
};

class BleTransport final : public client::Transport {
public:
    // Finds the device (any Square Golf device without a pin) with the host's adapter, claims
    // it for `claimant`, connects and subscribes. Blocks for at most the sum of its steps'
    // time-outs. Its pauses and every call on the stack, the link's own writes and reads
    // included, wait through `wait`, which may end them early: they fail with "cancelled" (a
    // Connect ended so is cancelled at the stack).
    static tl::expected<std::unique_ptr<BleTransport>, error::Error> connect(std::shared_ptr<LinkHost> host,
                                                                           const std::optional<std::string>& pin,
                                                                           const LinkTimings& timings = {},
                                                                           const WaitUntil& wait = {},
                                                                           const ::ble::Claimant& claimant = {});
    ~BleTransport() override;
    BleTransport(const BleTransport&) = delete;
    BleTransport& operator=(const BleTransport&) = delete;

    tl::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    tl::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override;
    tl::expected<std::vector<std::uint8_t>, IoError> read_characteristic(const Uuid& uuid) override;
    int wake_fd() const override { return queue_->wake_fd(); }
    std::optional<std::chrono::steady_clock::time_point> arrival() const override { return arrival_; }

    // The device gets its Disconnect, if this link connected it, within the release time-out.
    // Answered, the link ends; not answered in time, the device may still be connected, and its
    // notifications are queued until it is reported disconnected or the link is dropped.
    // Dropping the link sends no second Disconnect.
    void release(const client::ReleaseWait& wait) override;
    // Asks BlueZ whether the device is connected, whatever the owner's stop: its answer comes
    // after every notification it sent before.
    void catch_up() override;

    bool is_connected();
    // Releases the device and ends the link at once; a second call does nothing.
    tl::expected<void, error::Error> disconnect();
    // The discovered characteristic; NotFound "characteristic not found" otherwise. No traffic.
    tl::expected<::ble::Characteristic, IoError> characteristic(const ::ble::Uuid& uuid) const;

    const std::string& name() const { return name_; }
    const std::string& address() const { return address_; }

private:
    BleTransport() = default;
    void stop_pump();
    bool ended() const { return released_ || flags_->disconnected.load(); }

    std::shared_ptr<::ble::NotificationQueue> queue_;
    std::string name_;
    std::string address_;
    std::shared_ptr<LinkHost> host_;
    Scanner scanner_;  // the adapter the device was found with; never parked
    std::shared_ptr<::ble::Peripheral> peripheral_;
    ::ble::Claim claim_;
    bool owns_connection_ = true;  // this link connected the device, so it disconnects it
    std::shared_ptr<LinkFlags> flags_;
    ::ble::Subscription notifications_;
    ::ble::Subscription events_;
    LinkTimings timings_;
    WaitUntil wait_;
    bool released_ = false;  // the device had its Disconnect, or needs none
    std::optional<std::chrono::steady_clock::time_point> arrival_;  // of the last value read
};

}  // namespace quindle::transport
