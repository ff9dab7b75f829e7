#pragma once
// A scripted Garmin Approach R10 on the fake Bluetooth world: its name, its two data
// characteristics, and the device's side of the session: the MultiLink registration, the GFDI
// handshake (device information, capabilities), the answers to the alert subscription, the
// wake-up and the shot configuration, and states, errors and shots sent when the test says.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/src/fake/world.hpp"
#include "palvory/src/proto/launch_monitor.hpp"
#include "palvory/src/proto/smart.hpp"
#include "palvory/src/stream_buffer.hpp"

namespace palvory::test {

struct R10Spec {
    std::string id = "AA:BB:CC:DD:EE:FF";
    std::optional<std::string> name = "Approach R10";
    std::map<std::uint16_t, std::vector<std::uint8_t>> manufacturer_data;
    bool known = false;
    std::uint8_t handle = 5;
    // The device's answer to the registration: 0 accepts.
    std::uint8_t register_status = 0;
    // After the wake-up the device reports itself waiting, which arms the session.
    bool waits_after_wake = true;
    // Takes the host's writes and never answers.
    bool silent = false;
};

// One shot's values as the device reports them (m/s, degrees, rpm); absent parts are left out.
struct ShotValues {
    std::uint32_t shot_id = 1;
    struct Ball {
        float ball_speed = 0, launch_angle = 0, launch_direction = 0, spin_axis = 0, total_spin = 0;
    };
    struct Club {
        float club_head_speed = 0, face = 0, path = 0, attack = 0;
    };
    std::optional<Ball> ball;
    std::optional<Club> club;
};

class R10Peripheral {
public:
    R10Peripheral(std::shared_ptr<::ble::fake::World> world, R10Spec spec = {});

    const R10Spec& spec() const { return spec_; }

    // Sent now, while the host is connected and subscribed: the world's tickets of its
    // notifications, which tell whether each went out.
    std::vector<std::uint64_t> state(std::int32_t state);
    std::vector<std::uint64_t> shot(const ShotValues& shot);
    std::vector<std::uint64_t> error(std::int32_t code, std::int32_t severity,
                                     std::optional<std::pair<float, float>> roll_pitch = {});
    std::vector<std::uint64_t> smart(const proto::smart::Smart& message);

    // The host woke it up on the connection it has now: a device reports shots only then. A
    // dropped link puts it to sleep.
    bool awake() const;

    // What the host asked for, in order.
    int registrations() const;
    std::vector<proto::launch_monitor::ShotConfigRequest> shot_configs() const;
    // The message ids of the host's whole frames, in order (acknowledgements are 5000).
    std::vector<std::uint16_t> host_frames() const;

private:
    // Shared with the reactions, which run on the world's thread and may outlive this object.
    struct State {
        R10Spec spec;
        std::mutex mutex;
        gfdi::StreamBuffer stream;
        int registrations = 0;
        bool awake = false;
        std::vector<proto::launch_monitor::ShotConfigRequest> shot_configs;
        std::vector<std::uint16_t> host_frames;
        std::vector<::ble::Notification> on_register(const std::vector<std::uint8_t>& written);
        std::vector<::ble::Notification> on_data(const std::vector<std::uint8_t>& written);
        std::vector<::ble::Notification> answer(const gfdi::Frame& frame);
    };

    std::shared_ptr<::ble::fake::World> world_;
    R10Spec spec_;
    std::shared_ptr<State> state_;
    ::ble::Subscription sleep_on_drop_;
};

// The messages state() and shot() send.
proto::smart::Smart state_message(std::int32_t state);
proto::smart::Smart shot_message(const ShotValues& shot);

// The device's frame `id` with `payload`, cut into notifications behind the handle.
std::vector<::ble::Notification> device_frame(std::uint8_t handle, std::uint16_t id,
                                              const std::vector<std::uint8_t>& payload);
// A 5044 carrying the whole envelope in one fragment.
std::vector<::ble::Notification> device_protobuf(std::uint8_t handle, const proto::smart::Smart& message);

}  // namespace palvory::test
