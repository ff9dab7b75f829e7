/*
 * Opens, feeds and ends the link to one device. Connecting is a fixed sequence: get an adapter,
 * find and claim the device, follow the adapter's events, connect, discover, open the notification
 * stream, subscribe. From then on callbacks push notifications into a shared queue that the reader
 * drains without waiting, while writes and characteristic reads go straight to the peripheral
 * under a time-out. Atomic flags shared with the callbacks record that the link has ended and
 * whether the adapter itself reported it, which decides if a Disconnect is still sent.
 */
#include "quindle/src/transport.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quindle/src/advertisement.hpp"
#include "quindle/src/op.hpp"
#include "quindle/src/search.hpp"

namespace quindle::transport {
namespace {

// Disconnects and ignores the outcome; the attempt is bounded by `timeout`.
void let_go(::ble::Peripheral& p, std::chrono::milliseconds timeout) { (void)p.disconnect(timeout); }

}  // namespace

tl::expected<std::unique_ptr<BleTransport>, error::Error> BleTransport::connect(std::shared_ptr<LinkHost> host,
                                                                               const std::optional<std::string>& pin,
                                                                               const LinkTimings& timings,
                                                                               const WaitUntil& wait,
                                                                               const ::ble::Claimant& claimant) {
    auto scanner = host->obtain_scanner(timings, wait);
    if (!scanner) return tl::unexpected(scanner.error());

    // On success `found` carries the claim. Until it is moved into the link at the end, an early
    // return destroys it and so frees the device for others.
    auto found = find(*scanner->adapter, scanner->manager->claims(), pin, timings, wait, claimant);
    if (!found) {
        if (found.error().keep_adapter) host->park(std::move(*scanner));
        return tl::unexpected(found.error().error);
    }
    auto& peripheral = *found->peripheral;

    // Connect phase. The adapter's events are followed before connecting, so that a
    // disconnection report cannot be missed.
    auto flags = std::make_shared<LinkFlags>();
    // The callbacks hold their own shared pointers to the queue and the flags, so they depend
    // neither on this function's locals nor on the link's lifetime.
    auto queue = std::make_shared<::ble::NotificationQueue>(timings.queue_limit);
    const ::ble::PeripheralId id = peripheral.id();
    ::ble::Subscription events = scanner->adapter->events([flags, queue, id](const ::ble::CentralEvent& e) {
        const auto* gone = std::get_if<::ble::PeripheralDisconnected>(&e);
        // The adapter reports events for other devices too; only this one's disconnection may end
        // the link.
        if (!gone || gone->id != id) return;
        // Set before `disconnected`, so a thread that sees the link ended by this callback also
        // sees that no Disconnect is needed.
        flags->central_reported = true;
        flags->disconnected = true;
        queue->close();
    });
    if (!pause(timings.settle, wait)) {
        host->park(std::move(*scanner));
        return tl::unexpected(error::Error::backend("connect: cancelled"));
    }
    // A device that was connected already (by another program) is never disconnected by this
    // link, whatever becomes of it; an unanswered question counts as not connected.
    const auto connected_before = peripheral.is_connected({timings.op, wait});
    // Only a cancellation ends the attempt here. After another failure, such as a time-out, the
    // connect is still tried and the link counts as owner of the connection.
    if (!connected_before && connected_before.error().code == ::ble::Code::Cancelled) {
        events.reset();
        host->park(std::move(*scanner));
        return tl::unexpected(labelled("connect", connected_before.error()));
    }
    const bool owns_connection = !connected_before.value_or(false);
    auto connected = peripheral.connect({timings.connect, wait});
    if (!connected) {
        // A Connect given up was cancelled at the stack already.
        if (owns_connection && connected.error().code != ::ble::Code::Cancelled)
            let_go(peripheral, timings.connect_release);
        events.reset();
        host->park(std::move(*scanner));
        return tl::unexpected(labelled("connect", connected.error()));
    }

    // Subscribe phase: from here a failure drops the adapter instead of parking it.
    const auto subscribe = [&]() -> tl::expected<::ble::Subscription, error::Error> {
        // A second settling pause, between the connect and the discovery.
        if (!pause(timings.settle, wait)) return tl::unexpected(error::Error::backend("discover: cancelled"));
        if (auto d = op("discover", peripheral.discover_services({timings.op, wait})); !d) return tl::unexpected(d.error());
        const auto chars = peripheral.characteristics();
        const auto evt = std::find_if(chars.begin(), chars.end(), [](const auto& c) { return c.uuid == evt_uuid; });
        // Characteristics are known only after discovery, so this lookup cannot move ahead of it.
        if (evt == chars.end()) return tl::unexpected(error::Error::backend("EVT characteristic missing"));
        // The stream is opened before the subscription, so the first notification the device sends
        // afterwards already has a receiver.
        auto stream = op("notifications",
                         peripheral.notifications(
                             [queue](const ::ble::Notification& n) {
                                 // The stream is the peripheral's, not the characteristic's, so
                                 // values from other characteristics are filtered out.
                                 if (n.uuid == evt_uuid) queue->push(n.value);
                             },
                             [flags, queue] {
                                 // The end of the stream leaves central_reported unset: the device
                                 // may still be connected, and a link that owns the connection
                                 // still sends its Disconnect.
                                 flags->disconnected = true;
                                 queue->close();
                             }));
        if (!stream) return tl::unexpected(stream.error());
        if (auto s = op("subscribe", peripheral.subscribe(*evt, {timings.op, wait})); !s) return tl::unexpected(s.error());
        return std::move(*stream);
    };
    auto notifications = subscribe();
    if (!notifications) {
        if (owns_connection) let_go(peripheral, timings.release);
        return tl::unexpected(notifications.error());
    }

    std::string name = std::move(found->name);
    // With a pin the search may have settled for a raw local name. Now that the device is
    // connected, one more read, without polling, may give the proper one; otherwise the raw name
    // stays.
    if (!protocol::advertised_name(name)) {
        if (auto advertised = read_advertised_name(peripheral, std::chrono::milliseconds(0), timings, wait)) {
            name = std::move(*advertised);
        }
    }

    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<BleTransport> link(new BleTransport());
    link->queue_ = std::move(queue);
    link->name_ = std::move(name);
    link->address_ = std::move(found->address);
    link->host_ = std::move(host);
    link->scanner_ = std::move(*scanner);
    link->peripheral_ = std::move(found->peripheral);
    link->claim_ = std::move(found->claim);
    link->owns_connection_ = owns_connection;
    link->flags_ = std::move(flags);
    link->notifications_ = std::move(*notifications);
    link->events_ = std::move(events);
    link->timings_ = timings;
    link->wait_ = wait;
    return link;
}

// Drops both subscriptions but leaves the queue open; disconnect closes it separately.
void BleTransport::stop_pump() {
    notifications_.reset();
    events_.reset();
}

BleTransport::~BleTransport() {
    stop_pump();
    // No Disconnect is sent if one was already attempted, if the adapter reported the device gone,
    // or if another program had made the connection.
    if (released_ || flags_->central_reported || !owns_connection_) return;
    auto peripheral = peripheral_;
    const auto timeout = timings_.release;
    if (LinkHost::on_worker()) {
        // A worker's task may not wait for another one: release in the background, holding
        // the claim until the device is let go.
        host_->spawn([peripheral, timeout, claim = std::make_shared<::ble::Claim>(std::move(claim_))] {
            // The task owns what it uses, because the link is gone by the time it runs. The claim
            // sits in a shared_ptr since std::function needs a copyable callable, and it is freed
            // with the task, after this call.
            let_go(*peripheral, timeout);
        });
        return;
    }
    // On other threads the destructor waits up to the release time-out. claim_ is destroyed only
    // after this body, so the device stays claimed until the attempt is over.
    let_go(*peripheral, timeout);
}

tl::expected<std::size_t, IoError> BleTransport::read(std::span<std::uint8_t> buffer) {
    auto t = queue_->take();
    switch (t.kind) {
        case ::ble::NotificationQueue::Take::Kind::Value: {
            // One call delivers at most one notification. A 20-byte value read into a 16-byte
            // buffer returns 16 and the last 4 bytes are dropped, so the buffer must hold the
            // longest notification expected.
            const std::size_t n = std::min(t.value.size(), buffer.size());
            std::copy_n(t.value.begin(), n, buffer.begin());
            arrival_ = t.pushed;
            return n;
        }
        // An empty queue on a live link is would_block, telling the reader to come back later; a
        // closed one gives 0, the usual end of stream.
        case ::ble::NotificationQueue::Take::Kind::Empty: return tl::unexpected(IoError::would_block("no notification"));
        case ::ble::NotificationQueue::Take::Kind::Closed: return 0;
        case ::ble::NotificationQueue::Take::Kind::Overflowed:
            return tl::unexpected(IoError{orvane::io::Kind::Other,
                                          fmt::format("read: more than {} notifications left unread", timings_.queue_limit)});
    }
    return 0;
}

tl::expected<::ble::Characteristic, IoError> BleTransport::characteristic(const ::ble::Uuid& uuid) const {
    for (const auto& c : peripheral_->characteristics()) {
        if (c.uuid == uuid) return c;
    }
    return tl::unexpected(IoError{orvane::io::Kind::NotFound, "characteristic not found"});
}

tl::expected<void, IoError> BleTransport::write(std::span<const std::uint8_t> bytes) {
    // Also refuses after release, even when the Disconnect went unanswered and read can still
    // drain notifications.
    if (ended()) return tl::unexpected(IoError{orvane::io::Kind::NotConnected, "device disconnected"});
    auto c = characteristic(command_uuid);
    if (!c) return tl::unexpected(c.error());
    // WithResponse makes the device acknowledge the write, so a failure is reported by this call.
    if (auto w = peripheral_->write(*c, bytes, ::ble::WriteType::WithResponse, {timings_.op, wait_}); !w) {
        return tl::unexpected(io_error("write", w.error()));
    }
    return {};
}

tl::expected<std::vector<std::uint8_t>, IoError> BleTransport::read_characteristic(const Uuid& uuid) {
    if (ended()) return tl::unexpected(IoError{orvane::io::Kind::NotConnected, "device disconnected"});
    auto c = characteristic(::ble::Uuid{uuid.bytes});
    if (!c) return tl::unexpected(c.error());
    auto value = peripheral_->read(*c, {timings_.op, wait_});
    if (!value) return tl::unexpected(io_error("read", value.error()));
    return std::move(*value);
}

bool BleTransport::is_connected() {
    if (ended()) return false;
    auto answer = peripheral_->is_connected({timings_.op, wait_});
    // A failed or timed-out question counts as not connected.
    return answer && *answer;
}

void BleTransport::catch_up() {
    if (flags_->disconnected) return;  // nothing more comes
    (void)peripheral_->is_connected(::ble::Bound(timings_.catch_up));
}

void BleTransport::release(const client::ReleaseWait& wait) {
    if (released_) return;
    // Set before the attempt and kept whatever its outcome, so neither a later disconnect nor the
    // destructor sends a second one.
    released_ = true;
    // On a connection this link does not own, the queue stays open and notifications keep arriving
    // until the link is dropped.
    if (flags_->central_reported || !owns_connection_) return;
    // Answered, the device is let go and sends nothing more. Not answered in time (BlueZ busy),
    // it may be connected yet: its notifications are still queued.
    if (peripheral_->disconnect({timings_.release, wait})) {
        flags_->disconnected = true;
        queue_->close();
    }
}

tl::expected<void, error::Error> BleTransport::disconnect() {
    // Starts as success, which is what a repeated call returns, as does a call after release or on
    // a connection made by another program.
    tl::expected<void, error::Error> outcome;
    if (!released_ && !flags_->central_reported && owns_connection_)
        outcome = op("disconnect", peripheral_->disconnect(timings_.release));
    released_ = true;
    flags_->disconnected = true;
    stop_pump();
    queue_->close();
    // Given up last, so no other link can claim the device while its Disconnect is still under
    // way.
    claim_ = {};
    return outcome;
}

}  // namespace quindle::transport
