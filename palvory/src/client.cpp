/*
 * Drives the device session as a state machine that advances only inside poll. After start has
 * written the register request, a packet read by poll goes into the stream buffer, a completed
 * frame is dispatched by message id, and protobuf payloads are decoded and turned into events.
 * Replies are written during the same poll, so a write failure can surface there. The handshake
 * runs from registration through device information, capabilities, subscription and wake-up to
 * ready, each step triggered by a message from the device.
 */
#include "palvory/src/client.hpp"

#include <algorithm>
#include <string>

#include "palvory/src/bytes.hpp"
#include "palvory/src/multilink.hpp"
#include "palvory/src/proto/requests.hpp"

namespace palvory::client {

namespace {

using error::Error;

tl::unexpected<Error> transport_error(IoError e) { return error::fail(Error::transport(e)); }

}  // namespace

tl::expected<Client, Error> Client::make(std::unique_ptr<Transport> transport, std::size_t max_packet,
                                         Settings settings) {
    if (max_packet < 2)
        return transport_error({orvane::io::Kind::InvalidInput,
                                "maximum packet size " + std::to_string(max_packet) + " leaves no room for data"});
    return Client(std::move(transport), max_packet, std::move(settings));
}

// The limit is read from the member settings_, since the parameter has been moved from by then.
// This relies on settings_ being declared before max_packet_.
Client::Client(std::unique_ptr<Transport> transport, std::size_t max_packet, Settings settings)
    : transport_(std::move(transport)),
      settings_(std::move(settings)),
      rx_buf_(kReceiveBuffer),
      max_packet_(std::min(max_packet, settings_.max_packet_limit)) {}

SendResult Client::start() {
    const auto request = multilink::build_register(kClientId, kServiceId);
    // State and deadline change only after the write succeeded, so a failed start leaves no timer
    // running.
    if (auto w = transport_->write_register(request); !w) return transport_error(std::move(w.error()));
    state_ = HandshakeState::WaitRegister;
    handshake_deadline_ = settings_.now() + settings_.handshake_timeout;
    return {};
}

// pending_ and the stream buffer are left alone, so events already received still come out of
// later polls.
void Client::finish() {
    finishing_ = true;
    deferred_error_.reset();
    handshake_deadline_.reset();
}

SendResult Client::send_frame(std::span<const std::uint8_t> frame) {
    // Reports success, not an error, so that a poll that would reply or acknowledge still goes on
    // to return its event.
    if (finishing_) return {};
    const auto wrapped = gfdi::wrap_cobs(frame);
    for (const auto& packet : multilink::chunk_with_handle(wrapped, handle_, max_packet_))
        if (auto w = transport_->write(packet); !w) return transport_error(std::move(w.error()));
    return {};
}

SendResult Client::send_ack(std::uint16_t message_id, std::span<const std::uint8_t> data) {
    return send_frame(gfdi::build_ack(message_id, 0, data));
}

SendResult Client::send_protobuf(std::span<const std::uint8_t> message) {
    // The id is used up even if the write fails, and it wraps from 65535 to 0.
    const std::uint16_t id = next_request_id_++;
    return send_frame(gfdi::build_protobuf_request(id, message));
}

SendResult Client::send_wakeup() { return send_protobuf(proto::build_wakeup_request()); }

SendResult Client::send_shot_config(const proto::launch_monitor::ShotConfigRequest& request) {
    return send_protobuf(proto::build_shot_config_request(request));
}

PollResult Client::poll() {
    // Results held back by an earlier poll go out before the deadline is checked or the link is
    // read. Moving from an optional leaves it engaged, so without the reset the same result would
    // be returned again.
    if (deferred_error_) {
        Error e = std::move(*deferred_error_);
        deferred_error_.reset();
        return tl::unexpected(std::move(e));
    }
    if (pending_) {
        ClientEvent e = std::move(*pending_);
        pending_.reset();
        return e;
    }
    // The deadline stays set after it has passed, so later polls report the timeout again until
    // finish clears it or start sets a new one.
    if (handshake_deadline_ && settings_.now() >= *handshake_deadline_)
        return error::fail(Error::handshake_timeout());

    auto read = transport_->read(rx_buf_);
    // A read that would block and a read of zero bytes both count as an empty link. Neither ends
    // the poll, because the stream buffer may still hold a frame.
    link_empty_ = !read || *read == 0;
    if (!read && !read.error().is_would_block()) return transport_error(std::move(read.error()));
    if (read && *read > 0) {
        // The length is capped at the buffer size, so a larger count from the transport cannot
        // make the span run past it.
        const std::span<const std::uint8_t> packet(rx_buf_.data(), std::min(*read, rx_buf_.size()));
        if (state_ == HandshakeState::WaitRegister) {
            // The register response comes before any handle is known.
            if (packet.size() >= 15 && packet[1] == 0x01 && packet[12] <= 4) {
                const std::uint8_t status = packet[12];
                if (status != 0) return error::fail(Error::multilink_register(status));
                handle_ = packet[13];
                state_ = HandshakeState::Registered;
                return client_event::Registered{handle_};
            }
            // Data arriving before the register response is still collected, but this poll ends
            // without taking a frame from it.
            if (auto rest = multilink::strip_handle(packet, handle_))
                if (auto e = stream_.extend(*rest); !e) return tl::unexpected(std::move(e.error()));
            return std::nullopt;
        }
        if (auto rest = multilink::strip_handle(packet, handle_))
            if (auto e = stream_.extend(*rest); !e) return tl::unexpected(std::move(e.error()));
    }

    // Runs even when nothing was read: each poll takes one frame, so others may be left from
    // earlier packets.
    auto frame = stream_.next_frame();
    if (!frame) return tl::unexpected(std::move(frame.error()));
    if (!*frame) return std::nullopt;
    return dispatch(**frame);
}

PollResult Client::dispatch(const gfdi::Frame& frame) {
    const auto payload = std::span<const std::uint8_t>(frame.payload);
    switch (frame.message_id) {
        case gfdi::kResponse: return on_response(payload);
        // These two ids are acknowledged with a single zero byte; they bring no event and leave
        // the state alone.
        case 5011:
        case 5012: {
            static constexpr std::uint8_t kZero[] = {0x00};
            if (auto s = send_ack(frame.message_id, kZero); !s) return tl::unexpected(std::move(s.error()));
            return std::nullopt;
        }
        case gfdi::kDeviceInfo: {
            // The parsed information serves only as a check: a malformed payload ends the poll
            // before any response is written.
            if (auto info = gfdi::parse_device_info(payload); !info) return tl::unexpected(std::move(info.error()));
            if (auto s = send_frame(gfdi::build_device_info_response()); !s) return tl::unexpected(std::move(s.error()));
            state_ = HandshakeState::DeviceInfoDone;
            return std::nullopt;
        }
        case gfdi::kProtobufRequest:
        case gfdi::kProtobufResponse: return on_protobuf(frame.message_id, payload);
        // Whatever the parser returns, the handshake goes on. The acknowledgement is written
        // before the host's own capabilities, and CapabilitiesSent is the state on_response needs
        // to continue.
        case gfdi::kCapabilities: {
            (void)gfdi::parse_capabilities(payload);
            if (auto s = send_ack(gfdi::kCapabilities); !s) return tl::unexpected(std::move(s.error()));
            if (auto s = send_frame(gfdi::build_host_capabilities()); !s) return tl::unexpected(std::move(s.error()));
            state_ = HandshakeState::CapabilitiesSent;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

PollResult Client::on_response(std::span<const std::uint8_t> payload) {
    // The payload is the answered message id, low byte first, then a status. For example 93 13 00
    // answers 0x1393, which is 5011, with status 0.
    if (payload.size() < 3) return std::nullopt;
    const auto answered = get_le<std::uint16_t>(payload, 0);
    const std::uint8_t status = payload[2];
    if (status != 0) return error::fail(Error::nak(answered, status));
    // The state check lets only the first such answer send the subscription; a repeated one finds
    // SubscribeSent and is ignored. The deadline keeps running after HandshakeComplete, until the
    // wake-up is answered.
    if (answered == gfdi::kCapabilities && state_ == HandshakeState::CapabilitiesSent) {
        state_ = HandshakeState::SubscribeSent;
        if (auto s = send_protobuf(proto::build_subscribe_request()); !s) return tl::unexpected(std::move(s.error()));
        return client_event::HandshakeComplete{};
    }
    return std::nullopt;
}

PollResult Client::on_protobuf(std::uint16_t message_id, std::span<const std::uint8_t> payload) {
    auto message = gfdi::parse_frag_header(payload);
    if (!message) return tl::unexpected(std::move(message.error()));
    auto decoded = proto::decode_smart(message->body);
    // Returning here skips the acknowledgement, as does a failure in on_smart_event: only a
    // payload that was decoded and acted on is acknowledged.
    if (auto* failed = std::get_if<proto::smart_event::DecodeFailed>(&decoded))
        return error::fail(Error::protobuf(failed->error));

    auto event = on_smart_event(std::move(decoded));
    if (!event) return event;
    if (auto ack = send_ack(message_id); !ack) {
        // A measured shot outlives its acknowledgement: return it and report the link's
        // failure on the next poll.
        if (*event && std::holds_alternative<client_event::Shot>(**event)) {
            deferred_error_ = std::move(ack.error());
            return event;
        }
        return tl::unexpected(std::move(ack.error()));
    }
    return event;
}

tl::expected<std::optional<ClientEvent>, Error> Client::on_smart_event(proto::SmartEvent&& decoded) {
    namespace se = proto::smart_event;
    using proto::DeviceState;
    return std::visit(
        [&](auto&& e) -> tl::expected<std::optional<ClientEvent>, Error> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, se::SubscribeResult>) {
                // Only the first result during the handshake sends the wake-up; later ones are
                // just passed on as events.
                if (state_ == HandshakeState::SubscribeSent) {
                    state_ = HandshakeState::WakeUpSent;
                    if (auto s = send_wakeup(); !s) return tl::unexpected(std::move(s.error()));
                }
                return e;
            } else if constexpr (std::is_same_v<E, se::WakeUpResult>) {
                // Any wake-up answer completes the handshake, whatever its status, and ends the
                // deadline.
                if (state_ == HandshakeState::WakeUpSent) {
                    state_ = HandshakeState::Ready;
                    handshake_deadline_.reset();
                }
                // This poll already returns the wake-up result, so Armed waits in pending_ for the
                // next one. Recording Waiting as the last state makes a following Waiting report a
                // repeat, which brings no second Armed.
                if (e.status == static_cast<std::int32_t>(proto::launch_monitor::wake_up_response::ResponseStatus::AlreadyAwake)) {
                    last_device_state_ = DeviceState::Waiting;
                    shooting_ = swing_begun_ = false;
                    pending_ = client_event::Armed{};
                }
                return e;
            } else if constexpr (std::is_same_v<E, se::StateChanged>) {
                // Every state report counts here, also one that repeats the last.
                const bool shooting = e.state == DeviceState::Recording || e.state == DeviceState::Processing;
                // Only the step into shooting begins a swing. With Waiting, Recording, Processing,
                // the flag is set at Recording, Processing finds shooting_ already true, and a
                // return to Waiting clears both.
                if (shooting && !shooting_) swing_begun_ = true;
                if (!shooting) swing_begun_ = false;
                shooting_ = shooting;
                // The first report has no previous state, so it is never dropped as a repeat.
                const auto previous = std::exchange(last_device_state_, e.state);
                if (previous && *previous == e.state) return std::nullopt;
                if (e.state == DeviceState::Waiting) return client_event::Armed{};
                // Before Ready the handshake sends its own wake-up, so a standby report then
                // triggers none.
                if (e.state == DeviceState::Standby && state_ == HandshakeState::Ready)
                    if (auto s = send_wakeup(); !s) return tl::unexpected(std::move(s.error()));
                return e;
            } else if constexpr (std::is_same_v<E, se::Shot>) {
                const auto now = settings_.now();
                // Expired ids go first, so the search below sees only recent shots and the list
                // does not keep growing. The age is cut to whole seconds: with the default of 60,
                // an entry 59.9 s old counts as 59 and stays.
                std::erase_if(seen_shots_, [&](const auto& seen) {
                    return std::chrono::duration_cast<std::chrono::seconds>(now - seen.second) >= settings_.shot_memory;
                });
                const bool seen = std::any_of(seen_shots_.begin(), seen_shots_.end(),
                                              [&](const auto& s) { return s.first == e.report.shot_id; });
                // A repeat brings no event but is still acknowledged by on_protobuf. Its stored
                // time is not renewed, so the period runs from the first sighting.
                if (seen) return std::nullopt;
                seen_shots_.emplace_back(e.report.shot_id, now);
                // Marks the device as still shooting, so a Processing report that follows the shot
                // begins no new swing; a state that is neither recording nor processing must come
                // between.
                shooting_ = true;
                swing_begun_ = false;
                return std::move(e);
            } else if constexpr (std::is_same_v<E, se::DeviceError> || std::is_same_v<E, se::ShotConfigResult>) {
                return std::move(e);
            } else {
                return std::nullopt;  // tilt calibration, other service messages, ignored payloads
            }
        },
        std::move(decoded));
}

}  // namespace palvory::client
