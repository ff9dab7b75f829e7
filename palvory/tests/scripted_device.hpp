/*
 * Replaces the Bluetooth link with queues in memory. Device frames messages and puts them into the
 * inbox of a Wire, and ScriptedTransport hands them to the client one per read and records what
 * the client writes. Device does not react to those writes, so a test queues each reply itself.
 * Nothing here takes a lock, so the test and the client must not use the same Wire or clock from
 * two threads at once.
 */
#pragma once
// A scripted link for the session client: the test queues the device's notifications and
// reads back every host write in order.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "palvory/src/gfdi.hpp"
#include "palvory/src/multilink.hpp"
#include "palvory/src/proto/smart.hpp"
#include "palvory/src/client_transport.hpp"
#include "palvory/tests/hex.hpp"

namespace palvory::test {

struct Write {
    // Tells write_register from write, which share one list so that their relative order is kept.
    bool register_write = false;
    Bytes bytes;
};

// Shared between the test and the transport the client owns.
struct Wire {
    std::deque<Bytes> inbox;
    std::vector<Write> writes;
    // Counts every call, including those that fail or find nothing.
    std::size_t reads = 0;
    // Stays in force until the test clears it and goes before the inbox, whose notifications are
    // kept meanwhile.
    std::optional<IoError> read_error;
    // Data writes fail from this many successful ones on.
    std::optional<std::size_t> fail_data_writes_after;
};

class ScriptedTransport : public client::Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

    // Never waits: an empty inbox gives would_block at once. One call takes exactly one
    // notification, even if the buffer has room for more.
    tl::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        ++wire_->reads;
        if (wire_->read_error) return tl::unexpected(*wire_->read_error);
        if (wire_->inbox.empty()) return tl::unexpected(IoError::would_block());
        Bytes n = std::move(wire_->inbox.front());
        wire_->inbox.pop_front();
        // What does not fit is dropped with the notification: 25 bytes read into a buffer of 20
        // return 20, and the other 5 are gone.
        const std::size_t len = std::min(n.size(), buffer.size());
        std::copy_n(n.begin(), len, buffer.begin());
        return len;
    }
    tl::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override {
        // With a limit of 2, two data writes succeed and the third fails. A failed write is not
        // recorded, so the count stays at 2 and later ones fail too. Register writes neither count
        // nor fail.
        if (wire_->fail_data_writes_after && data_writes() >= *wire_->fail_data_writes_after)
            return tl::unexpected(IoError{orvane::io::Kind::BrokenPipe, "BLE background thread exited"});
        wire_->writes.push_back({false, Bytes(bytes.begin(), bytes.end())});
        return {};
    }
    tl::expected<void, IoError> write_register(std::span<const std::uint8_t> bytes) override {
        wire_->writes.push_back({true, Bytes(bytes.begin(), bytes.end())});
        return {};
    }

private:
    std::size_t data_writes() const {
        std::size_t n = 0;
        for (const auto& w : wire_->writes) n += !w.register_write;
        return n;
    }
    std::shared_ptr<Wire> wire_;
};

// The device's side of the link: what it sends, cut into notifications of at most 20 bytes.
class Device {
public:
    explicit Device(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

    // The handle frames go out on by default. register_response does not change it, so a test that
    // assigns another number sets this as well.
    std::uint8_t handle = 5;

    void register_response(std::uint8_t status, std::uint8_t assigned) {
        Bytes r(15, 0);
        r[1] = 0x01;
        r[12] = status;
        r[13] = assigned;
        wire_->inbox.push_back(r);
    }
    // as_handle sends this one frame on a different handle and leaves the default alone.
    void frame(std::uint16_t id, const Bytes& payload, std::optional<std::uint8_t> as_handle = {}) {
        raw(gfdi::wrap_cobs(gfdi::build_frame(id, payload)), as_handle);
    }
    // Takes bytes that are already framed, so a test can also send damaged or partial frames.
    void raw(const Bytes& delimited, std::optional<std::uint8_t> as_handle = {}) {
        for (auto& p : multilink::chunk_with_handle(delimited, as_handle.value_or(handle), 20))
            wire_->inbox.push_back(std::move(p));
    }
    void smart(const proto::smart::Smart& s, std::uint16_t id = gfdi::kProtobufResponse) { protobuf(s.encode(), id); }
    // Takes encoded bytes, so the body need not be a valid message. A body of 5 bytes makes a
    // payload of 19: six zeros, 05 00 00 00 twice, then the body.
    void protobuf(const Bytes& body, std::uint16_t id = gfdi::kProtobufResponse) {
        Bytes payload = hex("00 00 00 00 00 00");
        const auto len = static_cast<std::uint32_t>(body.size());
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 4; ++i) payload.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
        payload.insert(payload.end(), body.begin(), body.end());
        frame(id, payload);
    }
    // The answered id goes low byte first, then the status: 5050 with status 0 is BA 13 00.
    void ack(std::uint16_t answered, std::uint8_t status = 0) {
        frame(gfdi::kResponse, {static_cast<std::uint8_t>(answered), static_cast<std::uint8_t>(answered >> 8), status});
    }
    void state(std::int32_t state) {
        proto::smart::Smart s;
        s.event_sharing.emplace().alert_notification.emplace().details.emplace().state.emplace().state = state;
        smart(s);
    }
    // Only the id is set; shot type, ball and club values stay absent.
    void shot(std::uint32_t shot_id) {
        proto::smart::Smart s;
        s.event_sharing.emplace().alert_notification.emplace().details.emplace().metrics.emplace().shot_id = shot_id;
        smart(s);
    }
    void wake_up_response(std::int32_t status) {
        proto::smart::Smart s;
        s.launch_monitor_service.emplace().wake_up_response.emplace().status = status;
        smart(s);
    }
    void subscribe_response() {
        proto::smart::Smart s;
        s.event_sharing.emplace().subscribe_response.emplace().alert_status.push_back({0, std::nullopt});
        smart(s);
    }

private:
    std::shared_ptr<Wire> wire_;
};

// A clock the test moves by hand.
struct ManualClock {
    // Starts an hour past the epoch, so subtracting up to an hour does not give a time before it.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
    void advance(std::chrono::steady_clock::duration d) { *now += d; }
    client::Clock fn() const {
        // The lambda holds the shared pointer, so a clock already handed out follows later calls
        // of advance and outlives this object.
        return [now = now] { return *now; };
    }
};

}  // namespace palvory::test
