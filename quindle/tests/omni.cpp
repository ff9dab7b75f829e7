/*
 * Builds the device's frames and plays its side of the protocol in the fake Bluetooth world. The
 * constructor registers a peripheral and ties react to its command characteristic, so that written
 * commands are answered by notifications, while tests push further frames through shoot, send and
 * set_state. The script's state lives in a shared State under a mutex, because the world's
 * callbacks use it as well as the test. What a link wrote is not stored here but filtered from the
 * world's record.
 */
#include "quindle/tests/omni.hpp"

#include <cmath>

#include "quindle/src/client.hpp"
#include "quindle/src/transport.hpp"

namespace quindle::testing {
namespace {

constexpr ::ble::Uuid service_uuid = ::ble::uuid("86602100-6b7e-439a-bdd1-489a3213e9bb");
constexpr ::ble::Uuid info_service_uuid = ::ble::uuid("86602000-6b7e-439a-bdd1-489a3213e9bb");

::ble::Uuid to_ble(const Uuid& u) { return ::ble::Uuid{u.bytes}; }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes the low byte first, in two's complement: -4.5 as hundredths is -450, or 0xFE3E, stored as
// 0x3E, 0xFE. Higher bits are dropped, and the frame must already reach to at + 1.
void put16(Bytes& f, std::size_t at, std::int32_t v) {
    f[at] = static_cast<std::uint8_t>(v & 0xFF);
    f[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
// Rounds instead of cutting: 1.15 * 100 comes out just below 115 in binary and would otherwise be
// sent as 114.
std::int32_t hundredths(double v) { return static_cast<std::int32_t>(std::lround(v * 100)); }

}  // namespace

Bytes ack_frame(std::uint8_t state) { return {0x11, 0x03, 0x00, state}; }
Bytes battery_frame(std::uint8_t percent, std::uint8_t charging) { return {0x91, percent, charging}; }

Bytes ball_frame(double speed, double vla, double hla, std::uint16_t spin, std::int16_t back, std::int16_t side) {
    Bytes f(17, 0);
    f[0] = 0x11;
    f[1] = 0x02;
    put16(f, 3, hundredths(speed));
    put16(f, 5, hundredths(vla));
    put16(f, 7, hundredths(hla));
    // The three spins go in as whole numbers, unlike the hundredths above. Bytes 2, 11 and 12 stay
    // 0.
    put16(f, 9, spin);
    put16(f, 13, back);
    put16(f, 15, side);
    return f;
}

Bytes club_frame(const ClubValues& v) {
    Bytes f(19, 0);
    f[0] = 0x11;
    f[1] = 0x07;
    // A field's place in this array fixes both its bit in byte 2 and its offset, so the order must
    // not change. With only path and attack set, byte 2 is 0x05 and the values sit at 3 and 7.
    const std::optional<double> fields[8] = {v.path, v.face, v.attack, v.loft, v.impact_h, v.impact_v, v.speed, v.smash};
    for (int k = 0; k < 8; ++k) {
        if (fields[k]) {
            f[2] |= static_cast<std::uint8_t>(1 << k);
            put16(f, 3 + 2 * k, hundredths(*fields[k]));
        } else {
            // 0xFFFF is also what -0.01 encodes to, so the bit in byte 2, not this filler, tells
            // whether a value is present.
            put16(f, 3 + 2 * k, 0xFFFF);
        }
    }
    return f;
}

Omni::Omni(std::shared_ptr<::ble::fake::World> world, OmniSpec spec) : world_(std::move(world)), spec_(std::move(spec)) {
    using ::ble::CharFlag;
    std::vector<::ble::fake::CharacteristicSpec> main{{transport::command_uuid, {CharFlag::Write}}};
    // Left out, it makes a link fail with "EVT characteristic missing".
    if (spec_.with_evt) main.push_back({transport::evt_uuid, {CharFlag::Notify}});
    world_->add_peripheral(::ble::fake::PeripheralSpec{
        .id = spec_.id,
        .name = spec_.name,
        .address = spec_.address,
        .manufacturer_data = spec_.manufacturer_data,
        .services = {{service_uuid, main},
                     {info_service_uuid,
                      {{to_ble(client::firmware_uuid), {CharFlag::Read}, text(spec_.firmware)},
                       {to_ble(client::hardware_uuid), {CharFlag::Read}, text(spec_.hardware)},
                       {to_ble(client::id_uuid), {CharFlag::Read}, text(spec_.device_id)}}},
                     {::ble::generic_access_uuid, {{::ble::device_name_uuid, {CharFlag::Read}, text(spec_.model)}}}},
        .known = spec_.known,
    });
    // The callback captures the shared state and not `this`, so it does not depend on where the
    // Omni object lives.
    world_->on_write(spec_.id, transport::command_uuid,
                     [state = state_](const Bytes& written) { return state->react(written); });
    // A lost connection disarms the device; `state` keeps its last value.
    disarm_on_drop_ = world_->listen([state = state_, id = spec_.id](const ::ble::fake::WorldEvent& e) {
        const auto* changed = std::get_if<::ble::fake::ConnectionChanged>(&e);
        if (!changed || changed->peripheral != id || changed->connected) return;
        std::lock_guard lock(state->mutex);
        state->armed = false;
    });
}

std::vector<::ble::Notification> Omni::State::react(const Bytes& w) {
    std::lock_guard lock(mutex);
    // Other lengths get no answer, which also keeps the indexes 1 and 3 below in range.
    if (w.size() != 9) return {};
    const auto reply = [](Bytes frame) { return std::vector<::ble::Notification>{{transport::evt_uuid, std::move(frame)}}; };
    switch (w[1]) {
        case 0x83:  // heartbeat
            if (silent) return {};
            return reply(ack_frame(state));
        case 0x81:  // detect: armed devices report ready
            state = w[3] ? state_ready : state_detect;
            armed = w[3] != 0;
            // Silence holds back only the reply; the new state and arming have already taken
            // effect.
            if (silent) return {};
            return reply(ack_frame(state));
        case 0x87:  // club data request
            if (!pending_club) return {};
            // The club data is handed out once: the exchange empties it, so a repeated request
            // gets nothing until the next shot supplies more.
            return reply(*std::exchange(pending_club, std::nullopt));
        default: return {};
    }
}

std::uint64_t Omni::shoot(const Bytes& ball, std::optional<Bytes> club) {
    {
        // The club data is stored before the ball frame goes out, since a link may ask for it as
        // soon as it sees the ball. The lock ends before send, leaving react free to take it.
        std::lock_guard lock(state_->mutex);
        state_->pending_club = std::move(club);
    }
    return send(ball);
}

std::uint64_t Omni::send(const Bytes& frame) { return world_->notify(spec_.id, transport::evt_uuid, frame); }

std::optional<std::uint64_t> Omni::set_state(std::uint8_t state, bool told) {
    {
        std::lock_guard lock(state_->mutex);
        state_->state = state;
    }
    // When not told, a link learns of the change from the reply to its next heartbeat.
    if (!told) return std::nullopt;
    return send(ack_frame(state));
}

std::uint8_t Omni::state() const {
    std::lock_guard lock(state_->mutex);
    return state_->state;
}

bool Omni::armed() const {
    std::lock_guard lock(state_->mutex);
    return state_->armed;
}

void Omni::set_silent(bool silent) {
    std::lock_guard lock(state_->mutex);
    state_->silent = silent;
}

std::vector<Bytes> Omni::commands() const {
    std::vector<Bytes> out;
    for (const auto& w : world_->writes()) {
        // The world records the writes to all its peripherals, so another Omni's commands have to
        // be left out.
        if (w.peripheral == spec_.id && w.uuid == transport::command_uuid) out.push_back(w.data);
    }
    return out;
}

std::vector<std::uint8_t> Omni::opcodes() const {
    std::vector<std::uint8_t> out;
    // A command too short to hold an opcode counts as 0, which keeps one entry per command.
    for (const auto& c : commands()) out.push_back(c.size() > 1 ? c[1] : 0);
    return out;
}

}  // namespace quindle::testing
