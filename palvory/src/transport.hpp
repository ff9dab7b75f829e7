#pragma once
// The Bluetooth LE link to one Garmin Approach R10: found by its advertised name or Garmin's
// manufacturer data, connected, its two data characteristics looked up and notifications
// subscribed. Notifications queue for a reader that never waits; writes queue for a worker
// thread that performs them in order. The link notices a lost device (the notification stream
// ends or the adapter reports it disconnected) and, when dropped, stops its worker and
// disconnects the device if it was the one that connected it. A write that fails ends the
// writes, not the reads: the device, still connected, may go on sending while it is let go. A
// link holds its device's claim in the manager's table for its whole life, so two links never
// share a device.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <tl/expected.hpp>

#include "ble/src/central.hpp"
#include "ble/src/completion.hpp"
#include "ble/src/notification_queue.hpp"
#include "palvory/src/client_transport.hpp"
#include "palvory/src/error.hpp"

namespace palvory::transport {

inline constexpr ::ble::Uuid kNotifyUuid = ::ble::uuid("6a4e2810-667b-11e3-949a-0800200c9a66");
inline constexpr ::ble::Uuid kDataUuid = ::ble::uuid("6a4e2820-667b-11e3-949a-0800200c9a66");
inline constexpr std::string_view kNotifyShortName = "6A4E2810";
inline constexpr std::string_view kDataShortName = "6A4E2820";
inline constexpr std::string_view kR10Name = "Approach R10";
inline constexpr std::uint16_t kGarminCompanyId = 0x0087;

using Clock = std::chrono::steady_clock;

// Durations and limits of a link; tests shorten them.
struct LinkSettings {
    std::chrono::milliseconds scan_time{10'000};
    std::chrono::milliseconds fallback_scan_time{5'000};  // connect by address, device not known yet
    ::ble::Timeout call_timeout{10'000};                  // listing, connecting, discovery, subscribing
    ::ble::Timeout write_timeout{2'000};                  // one characteristic write
    ::ble::Timeout release_timeout{2'000};                // the Disconnect when the device is let go
    ::ble::Timeout catch_up_timeout{500};                 // the round trip before a session's last read
    std::size_t write_queue = 32;                         // writes waiting for the worker
    std::size_t receive_queue = 1'024;                    // notifications waiting for the reader
    // How the search, the connect and a write waiting for room in the queue wait: for a
    // deadline, or for the stack's answer (see ::ble::Waiter); false when the owner wants them to
    // stop (then they end with Cancelled, a Connect cancelled at the stack). Without one they
    // sleep, and a call waits out its time-out.
    ::ble::Waiter wait_until;
    // One line of discovery progress (without its line break); the default writes it to stderr.
    std::function<void(const std::string& line)> progress;
    // Whom the device's claim names, and who hears of each R10 passed over because another
    // link holds it.
    ::ble::Claimant claimant;
};

// A peripheral's advertised text as shown in progress lines: valid UTF-8, with quotes,
// backslashes and control characters escaped by a backslash.
std::string escape_name(std::string_view raw);

// Whether the peripheral advertises the R10's name or has a manufacturer entry under 0x0087.
bool is_r10(::ble::Peripheral& peripheral, const ::ble::Bound& bound);

class BleTransport final : public client::Transport {
public:
    // Scans, connects to the first R10 in the adapter's list that no other link of the
    // manager holds, and starts the link. Finding only R10s that other links hold is
    // DeviceNotFound, each of them told to the claimant.
    static tl::expected<std::unique_ptr<BleTransport>, error::Error> auto_connect(
        std::shared_ptr<::ble::Manager> manager, LinkSettings settings = {});
    // Connects to the peripheral whose identifier text equals the address (ASCII case ignored);
    // one that another link of the manager holds is not found (and told to the claimant).
    static tl::expected<std::unique_ptr<BleTransport>, error::Error> connect(
        std::shared_ptr<::ble::Manager> manager, std::string_view address, LinkSettings settings = {});

    ~BleTransport() override;
    BleTransport(const BleTransport&) = delete;
    BleTransport& operator=(const BleTransport&) = delete;

    tl::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    tl::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override;
    tl::expected<void, IoError> write_register(std::span<const std::uint8_t> bytes) override;
    int wake_fd() const override { return queue_->wake_fd(); }
    // The worker stops (a write in flight is given up) and the device gets its Disconnect, if
    // this link connected it, within the release time-out. Answered, the link ends; not answered
    // in time, the device may still be connected, and its notifications are queued until it is
    // reported disconnected or the link is dropped. Dropping the link sends no second Disconnect.
    void release(const client::ReleaseWait& wait) override;
    // Asks the stack whether the device is connected, whatever the owner's stop: its answer comes
    // after every notification it sent before.
    void catch_up() override;

    // The peripheral's identifier text.
    const std::string& address() const { return address_; }

private:
    struct WriteCmd {
        bool register_write = false;
        std::vector<std::uint8_t> data;
    };
    // Shared with the worker and the stack's callbacks, which may outlive the link briefly.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<WriteCmd> commands;
        bool ended = false;  // the worker stops; writes fail from now on
        std::optional<IoError> failure;  // why, when a write failed (else the device or stream went)
        bool failure_told = false;       // a read returned it
        // Answered when the link ends: the worker's write in flight is given up then.
        std::shared_ptr<::ble::Completion<void>> ending = ::ble::Completion<void>::create();
        // Answered when the worker takes a command from a full queue, or the link ends.
        std::shared_ptr<::ble::Completion<void>> room;
    };

    BleTransport() = default;
    static tl::expected<std::unique_ptr<BleTransport>, error::Error> connect_claimed(
        std::shared_ptr<::ble::Adapter> adapter, std::shared_ptr<::ble::Peripheral> peripheral, ::ble::Claim claim,
        LinkSettings settings);
    static tl::expected<std::unique_ptr<BleTransport>, error::Error> start(
        std::shared_ptr<::ble::Adapter> adapter, std::shared_ptr<::ble::Peripheral> peripheral, ::ble::Claim claim,
        bool owns_connection, LinkSettings settings);
    // Writes end: the worker stops, a write in flight or waiting for room is given up.
    static void stop_writes(Shared& shared, std::optional<IoError> failure = {});
    // The link ends: writes, and then reads once what is queued has been read.
    static void end(Shared& shared, ::ble::NotificationQueue& queue);
    tl::expected<void, IoError> queue_write(bool register_write, std::span<const std::uint8_t> bytes);
    void run_worker();

    LinkSettings settings_;
    std::string address_;
    std::shared_ptr<::ble::Adapter> adapter_;
    std::shared_ptr<::ble::Peripheral> peripheral_;
    ::ble::Claim claim_;           // the device is this link's while it lives
    bool owns_connection_ = true;  // this link connected the device, so it disconnects it
    bool released_ = false;        // the device had its Disconnect
    ::ble::Characteristic notify_;
    ::ble::Characteristic data_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<::ble::NotificationQueue> queue_;
    ::ble::Subscription notifications_;
    ::ble::Subscription events_;
    std::thread worker_;
};

}  // namespace palvory::transport
