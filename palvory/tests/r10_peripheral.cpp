/*
 * Plays the device's part against a host. Writes to the notify characteristic go to on_register.
 * Writes to the data characteristic go to on_data, which strips the handle, collects bytes until
 * whole frames appear and passes each one to answer. The replies to those frames are built by
 * device_frame, directly or through device_protobuf. The reactions and the accessors share one
 * State and its mutex, while states, shots and errors pushed by a test go straight to the world
 * without touching State.
 */
#include "palvory/tests/r10_peripheral.hpp"

#include "palvory/src/gfdi.hpp"
#include "palvory/src/multilink.hpp"
#include "palvory/src/transport.hpp"

namespace palvory::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
const ::ble::Uuid kService = ::ble::uuid("6a4e3400-667b-11e3-949a-0800200c9a66");

// Low byte first, so BA 13 reads as 0x13BA, which is 5050. at() throws when fewer than two bytes
// remain, so the caller checks the size first.
std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

void append(std::vector<::ble::Notification>& out, std::vector<::ble::Notification> more) {
    for (auto& n : more) out.push_back(std::move(n));
}

}  // namespace

// COBS framing covers the whole frame before it is cut, so the host has to join the pieces again
// before it can decode anything. The order of the returned notifications is therefore part of the
// message.
std::vector<::ble::Notification> device_frame(std::uint8_t handle, std::uint16_t id, const Bytes& payload) {
    std::vector<::ble::Notification> out;
    for (auto& piece : multilink::chunk_with_handle(gfdi::wrap_cobs(gfdi::build_frame(id, payload)), handle, 20))
        out.push_back({transport::kNotifyUuid, std::move(piece)});
    return out;
}

std::vector<::ble::Notification> device_protobuf(std::uint8_t handle, const proto::smart::Smart& message) {
    const Bytes body = message.encode();
    Bytes payload(6, 0);  // request id and data offset
    const auto len = static_cast<std::uint32_t>(body.size());
    // Both lengths are equal because the body travels in one fragment. Each is four bytes, low
    // byte first: a body of 300 bytes gives 2C 01 00 00 twice.
    for (int k = 0; k < 2; ++k)  // total and chunk length
        for (int i = 0; i < 4; ++i) payload.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    payload.insert(payload.end(), body.begin(), body.end());
    return device_frame(handle, gfdi::kProtobufResponse, payload);
}

// Both parameters are moved from in the initializer list, so the body reads only the members. The
// reactions capture the shared State, not this, and stay valid after the object is gone. State
// gets its own copy of the spec for the same reason.
R10Peripheral::R10Peripheral(std::shared_ptr<::ble::fake::World> world, R10Spec spec)
    : world_(std::move(world)), spec_(std::move(spec)), state_(std::make_shared<State>()) {
    state_->spec = spec_;
    ::ble::fake::PeripheralSpec p{.id = spec_.id, .name = spec_.name, .manufacturer_data = spec_.manufacturer_data};
    p.services.push_back({kService,
                          {{transport::kNotifyUuid, {::ble::CharFlag::Notify, ::ble::CharFlag::Write}},
                           {transport::kDataUuid, {::ble::CharFlag::WriteWithoutResponse}}}});
    p.known = spec_.known;
    world_->add_peripheral(std::move(p));
    world_->on_write(spec_.id, transport::kNotifyUuid,
                     [s = state_](const Bytes& written) { return s->on_register(written); });
    world_->on_write(spec_.id, transport::kDataUuid, [s = state_](const Bytes& written) { return s->on_data(written); });
    // Only a disconnect of this very peripheral passes the checks. It clears awake and nothing
    // else: the recorded registrations, configurations and frame ids go on across connections, and
    // the stream is reset by the next registration.
    sleep_on_drop_ = world_->listen([s = state_, id = spec_.id](const ::ble::fake::WorldEvent& e) {
        const auto* changed = std::get_if<::ble::fake::ConnectionChanged>(&e);
        if (!changed || changed->peripheral != id || changed->connected) return;
        std::lock_guard lock(s->mutex);
        s->awake = false;
    });
}

std::vector<::ble::Notification> R10Peripheral::State::on_register(const Bytes& written) {
    std::lock_guard lock(mutex);
    // Too short to be a registration: ignored and not counted.
    if (written.size() < 13) return {};
    ++registrations;
    // The attempt is already counted here, so a test can see that the host tried although no
    // response goes out.
    if (spec.silent) return {};
    // Bytes of a frame left unfinished on an earlier channel would otherwise be joined to the
    // first frame of the new one.
    stream = {};
    // The status sits at offset 12 and the assigned handle at 13. A refusal carries the handle
    // too, but no device information follows it.
    Bytes response(15, 0);
    response[1] = 0x01;
    response[12] = spec.register_status;
    response[13] = spec.handle;
    std::vector<::ble::Notification> out{{transport::kNotifyUuid, response}};
    // A new channel: the device introduces itself.
    if (spec.register_status == 0) append(out, device_frame(spec.handle, gfdi::kDeviceInfo, Bytes(12, 0)));
    return out;
}

// One write may complete no frame, one or several, so the loop drains the buffer and gathers the
// replies in frame order.
std::vector<::ble::Notification> R10Peripheral::State::on_data(const Bytes& written) {
    std::lock_guard lock(mutex);
    std::vector<::ble::Notification> out;
    const auto rest = multilink::strip_handle(written, spec.handle);
    if (!rest || !stream.extend(*rest)) return out;
    for (;;) {
        auto frame = stream.next_frame();
        // A failed frame and the lack of a whole one both end the loop. Replies gathered before
        // that are still returned.
        if (!frame || !*frame) break;
        // Recorded before answering, so ids that get no reply show up in host_frames() as well.
        host_frames.push_back((*frame)->message_id);
        append(out, answer(**frame));
    }
    return out;
}

// Runs with the mutex already held by on_data. Locking it again here would deadlock, since
// std::mutex is not recursive.
std::vector<::ble::Notification> R10Peripheral::State::answer(const gfdi::Frame& frame) {
    const Bytes& p = frame.payload;
    switch (frame.message_id) {
        case gfdi::kResponse:
            // The host took the device information: the device's capabilities follow.
            if (p.size() >= 2 && le16(p, 0) == gfdi::kDeviceInfo)
                return device_frame(spec.handle, gfdi::kCapabilities, {0x01, 0xFF});
            // Other acknowledgements end the exchange, or the two sides would go on answering each
            // other.
            return {};
        case gfdi::kCapabilities:
            return device_frame(spec.handle, gfdi::kResponse, {0xBA, 0x13, 0x00});  // 5050 taken
        case gfdi::kProtobufRequest: {
            // The acknowledgement comes first and does not depend on the content: a bad fragment
            // header or an undecodable body still gets it, but no protobuf reply.
            std::vector<::ble::Notification> out = device_frame(spec.handle, gfdi::kResponse, {0xB3, 0x13, 0x00});  // 5043 taken
            auto fragment = gfdi::parse_frag_header(p);
            if (!fragment) return out;
            // Each fragment is decoded by itself, so a request has to fit into one frame.
            auto request = proto::smart::Smart::decode(fragment->body);
            if (!request) return out;
            proto::smart::Smart answer;
            // At most one request is answered per message, in the order tested here: subscription,
            // then wake-up, then shot configuration.
            if (request->event_sharing && request->event_sharing->subscribe_request) {
                answer.event_sharing.emplace().subscribe_response.emplace().alert_status.push_back({0, std::nullopt});
                append(out, device_protobuf(spec.handle, answer));
            } else if (const auto& lm = request->launch_monitor_service) {
                if (lm->wake_up_request) {
                    awake = true;
                    answer.launch_monitor_service.emplace().wake_up_response.emplace().status = 0;
                    append(out, device_protobuf(spec.handle, answer));
                    // Queued behind the wake-up response in the same batch, so the host learns the
                    // result before the state. It is the message state_message(2) builds.
                    if (spec.waits_after_wake) {
                        proto::smart::Smart waiting;
                        waiting.event_sharing.emplace().alert_notification.emplace().details.emplace().state.emplace().state = 2;
                        append(out, device_protobuf(spec.handle, waiting));
                    }
                } else if (lm->shot_config_request) {
                    // Any configuration is accepted; the test checks the values through
                    // shot_configs().
                    shot_configs.push_back(*lm->shot_config_request);
                    answer.launch_monitor_service.emplace().shot_config_response.emplace().success = true;
                    append(out, device_protobuf(spec.handle, answer));
                }
            }
            return out;
        }
        default: return {};
    }
}

// Returns one ticket per notification, in sending order, so a long message yields several. It
// needs no lock because it reads only spec_.
std::vector<std::uint64_t> R10Peripheral::smart(const proto::smart::Smart& message) {
    std::vector<std::uint64_t> tickets;
    for (auto& n : device_protobuf(spec_.handle, message))
        tickets.push_back(world_->notify(spec_.id, n.uuid, std::move(n.value)));
    return tickets;
}

proto::smart::Smart state_message(std::int32_t state) {
    proto::smart::Smart s;
    s.event_sharing.emplace().alert_notification.emplace().details.emplace().state.emplace().state = state;
    return s;
}

// Sent whether or not the device is awake; a test that cares checks awake() first.
std::vector<std::uint64_t> R10Peripheral::state(std::int32_t state) { return smart(state_message(state)); }

std::vector<std::uint64_t> R10Peripheral::shot(const ShotValues& shot) { return smart(shot_message(shot)); }

proto::smart::Smart shot_message(const ShotValues& shot) {
    proto::smart::Smart s;
    auto& m = s.event_sharing.emplace().alert_notification.emplace().details.emplace().metrics.emplace();
    m.shot_id = shot.shot_id;
    m.shot_type = 1;
    if (const auto& b = shot.ball)
        m.ball_metrics = proto::launch_monitor::BallMetrics{.launch_angle = b->launch_angle,
                                                            .launch_direction = b->launch_direction,
                                                            .ball_speed = b->ball_speed,
                                                            .spin_axis = b->spin_axis,
                                                            .total_spin = b->total_spin};
    // Filled by position, unlike the ball values above, so the four must keep the member order of
    // ClubMetrics. A swap would still compile.
    if (const auto& c = shot.club)
        m.club_metrics = proto::launch_monitor::ClubMetrics{c->club_head_speed, c->face, c->path, c->attack};
    return s;
}

std::vector<std::uint64_t> R10Peripheral::error(std::int32_t code, std::int32_t severity,
                                                std::optional<std::pair<float, float>> roll_pitch) {
    proto::smart::Smart s;
    auto& e = s.event_sharing.emplace().alert_notification.emplace().details.emplace().error.emplace();
    e.code = code;
    e.severity = severity;
    // Without a pair the tilt stays absent, which the host can tell from a level device at 0, 0.
    // Roll comes first, then pitch.
    if (roll_pitch) e.device_tilt = proto::launch_monitor::Tilt{roll_pitch->first, roll_pitch->second};
    return smart(s);
}

bool R10Peripheral::awake() const {
    std::lock_guard lock(state_->mutex);
    return state_->awake;
}

int R10Peripheral::registrations() const {
    std::lock_guard lock(state_->mutex);
    return state_->registrations;
}

// The copy is made under the lock, so a test can walk through it while the reactions go on
// recording.
std::vector<proto::launch_monitor::ShotConfigRequest> R10Peripheral::shot_configs() const {
    std::lock_guard lock(state_->mutex);
    return state_->shot_configs;
}

std::vector<std::uint16_t> R10Peripheral::host_frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->host_frames;
}

}  // namespace palvory::test
