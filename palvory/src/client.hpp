#pragma once
// The poll-driven session with one R10: MultiLink registration, the GFDI handshake (device
// information, capabilities), the alert subscription and the wake-up, then the device's
// states, errors and shots as events. Each poll reads at most one notification and handles
// at most one frame; it never waits for input.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "palvory/src/error.hpp"
#include "palvory/src/gfdi.hpp"
#include "palvory/src/proto/launch_monitor.hpp"
#include "palvory/src/proto/smart_event.hpp"
#include "palvory/src/stream_buffer.hpp"
#include "palvory/src/client_transport.hpp"

namespace palvory::client {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Limits and durations of a session; tests shorten them or inject the clock.
struct Settings {
    // Largest write, handle byte included; larger sizes are cut to this.
    std::size_t max_packet_limit = 20;
    // A device shot id seen again within this time is the same shot.
    std::chrono::seconds shot_memory{60};
    // From start to ready; beyond it poll reports HandshakeTimeout.
    std::chrono::seconds handshake_timeout{30};
    Clock now = [] { return std::chrono::steady_clock::now(); };
};

enum class HandshakeState : std::uint8_t {
    WaitRegister = 0,
    Registered = 1,
    DeviceInfoDone = 2,
    CapabilitiesSent = 3,
    SubscribeSent = 4,
    WakeUpSent = 5,
    Ready = 6,
};

namespace client_event {
struct Registered {
    std::uint8_t handle = 0;
    friend bool operator==(const Registered&, const Registered&) = default;
};
struct HandshakeComplete {
    friend bool operator==(const HandshakeComplete&, const HandshakeComplete&) = default;
};
struct Armed {
    friend bool operator==(const Armed&, const Armed&) = default;
};
using Shot = proto::smart_event::Shot;
using StateChanged = proto::smart_event::StateChanged;  // never Waiting: that is Armed
using DeviceError = proto::smart_event::DeviceError;
using SubscribeResult = proto::smart_event::SubscribeResult;
using WakeUpResult = proto::smart_event::WakeUpResult;
using ShotConfigResult = proto::smart_event::ShotConfigResult;
}  // namespace client_event

using ClientEvent =
    std::variant<client_event::Registered, client_event::HandshakeComplete, client_event::Armed, client_event::Shot,
                 client_event::StateChanged, client_event::DeviceError, client_event::SubscribeResult,
                 client_event::WakeUpResult, client_event::ShotConfigResult>;

using PollResult = tl::expected<std::optional<ClientEvent>, error::Error>;
using SendResult = tl::expected<void, error::Error>;

class Client {
public:
    static constexpr std::uint64_t kClientId = 1;
    static constexpr std::uint16_t kServiceId = 1;
    static constexpr std::size_t kReceiveBuffer = 512;

    // Writes nothing. A maximum packet size under 2 could carry no data behind the handle
    // byte, so it is refused (Transport error).
    static tl::expected<Client, error::Error> make(std::unique_ptr<Transport> transport, std::size_t max_packet,
                                                   Settings settings = {});

    // Sends the MultiLink register request and starts the handshake's deadline.
    SendResult start();
    PollResult poll();

    // COBS-wraps the frame, cuts it behind the handle and writes the pieces in order.
    SendResult send_frame(std::span<const std::uint8_t> frame);
    SendResult send_ack(std::uint16_t message_id, std::span<const std::uint8_t> data = {});
    SendResult send_wakeup();
    SendResult send_shot_config(const proto::launch_monitor::ShotConfigRequest& request);

    // Nothing is held back or buffered: only a new notification can make the next poll bring
    // something, so an idle owner may sleep on the link's wake descriptor.
    bool settled() const { return !pending_ && !deferred_error_ && stream_.settled(); }

    // The connection is ending: from now on nothing is written (no acknowledgement, no
    // request), no deadline applies and no failure is held back; polls hand out what the link
    // already holds.
    void finish();
    // The last poll found the link empty and nothing is held back: only a new notification can
    // bring more.
    bool exhausted() const { return link_empty_ && settled(); }
    // The device said a swing began (recording or processing after a state that is neither)
    // and its shot has not come. Such a state that merely stays after the shot is that shot's,
    // and begins nothing.
    bool swing_begun() const { return swing_begun_; }
    // When the handshake runs out of time (by the settings' clock); none once ready.
    std::optional<std::chrono::steady_clock::time_point> deadline() const { return handshake_deadline_; }

    HandshakeState state() const { return state_; }
    std::uint8_t handle() const { return handle_; }
    std::size_t max_packet() const { return max_packet_; }
    std::uint16_t next_request_id() const { return next_request_id_; }
    Transport& transport() { return *transport_; }

private:
    Client(std::unique_ptr<Transport> transport, std::size_t max_packet, Settings settings);

    PollResult dispatch(const gfdi::Frame& frame);
    PollResult on_response(std::span<const std::uint8_t> payload);
    PollResult on_protobuf(std::uint16_t message_id, std::span<const std::uint8_t> payload);
    // Acts on one decoded payload before its acknowledgement; the event to return, if any.
    tl::expected<std::optional<ClientEvent>, error::Error> on_smart_event(proto::SmartEvent&& event);
    SendResult send_protobuf(std::span<const std::uint8_t> message);

    std::unique_ptr<Transport> transport_;
    Settings settings_;
    gfdi::StreamBuffer stream_;
    std::vector<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> seen_shots_;
    std::vector<std::uint8_t> rx_buf_;
    std::optional<ClientEvent> pending_;
    // A transport failure held back so that the event it came with could be returned first.
    std::optional<error::Error> deferred_error_;
    std::optional<std::chrono::steady_clock::time_point> handshake_deadline_;
    std::size_t max_packet_;
    std::uint16_t next_request_id_ = 1;
    HandshakeState state_ = HandshakeState::WaitRegister;
    std::optional<proto::DeviceState> last_device_state_;
    // The device's last state was recording or processing (or its last shot came after a state
    // that is neither), and whether that began a swing not reported yet.
    bool shooting_ = false;
    bool swing_begun_ = false;
    std::uint8_t handle_ = 0;
    bool finishing_ = false;
    bool link_empty_ = false;  // the last read found nothing
};

}  // namespace palvory::client
