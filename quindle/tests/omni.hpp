#pragma once
// A scripted Square Golf Omni on the fake Bluetooth world: its GATT profile and device
// information, heartbeat acknowledgements carrying the state it is in, arming, state changes
// told at once or left for the next acknowledgement, and shots whose club report answers the
// host's club-data request (or whose request nothing answers).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/src/fake/world.hpp"

namespace quindle::testing {

using Bytes = std::vector<std::uint8_t>;

struct OmniSpec {
    std::string id = "AA:BB:CC:DD:EE:01";
    std::optional<std::string> name = "SquareGolf 12AB";
    std::string model = "Omni";
    std::string firmware = R"({"launcher":"1.2.0","mmi":"3.4","lm":"5.6.7"})";
    std::string hardware = "HW-2";
    std::string device_id = "SQ-0042";
    std::optional<::ble::Address> address;
    std::map<std::uint16_t, Bytes> manufacturer_data;
    bool with_evt = true;  // false: the notification characteristic is missing
    bool known = false;
};

// Frames the device sends.
Bytes ack_frame(std::uint8_t state);
Bytes battery_frame(std::uint8_t percent, std::uint8_t charging);
// Ball: speed in m/s, VLA, HLA, total spin, back spin and side spin.
Bytes ball_frame(double speed_mps, double vla, double hla, std::uint16_t spin, std::int16_t back, std::int16_t side);
// Club: path, face, attack, loft, impact horizontal and vertical (mm), club speed, smash; each
// value present when given.
struct ClubValues {
    std::optional<double> path, face, attack, loft, impact_h, impact_v, speed, smash;
};
Bytes club_frame(const ClubValues& v);

class Omni {
public:
    static constexpr std::uint8_t state_idle = 1;
    static constexpr std::uint8_t state_detect = 3;
    static constexpr std::uint8_t state_ready = 4;
    static constexpr std::uint8_t state_shot = 5;  // recording a swing
    static constexpr std::uint8_t state_done = 6;  // processing it

    Omni(std::shared_ptr<::ble::fake::World> world, OmniSpec spec = {});

    const OmniSpec& spec() const { return spec_; }

    // The next shot: the ball report now, the club report when the host asks for it. The
    // world's ticket of the ball report, which tells whether it went out.
    std::uint64_t shoot(const Bytes& ball, std::optional<Bytes> club);
    // Sends one frame now (while connected and subscribed); its ticket.
    std::uint64_t send(const Bytes& frame);
    // The device's state changes: the next heartbeat acknowledgement carries it. Told, the device
    // also sends it at once, unasked: the ticket of that acknowledgement.
    std::optional<std::uint64_t> set_state(std::uint8_t state, bool told);
    std::uint8_t state() const;
    // Stops (or resumes) answering heartbeats.
    void set_silent(bool silent);
    // The host armed it (detect on) on the connection it has now: a device detects swings only
    // then. A dropped link disarms it.
    bool armed() const;

    // Every command written to the device, in order.
    std::vector<Bytes> commands() const;
    std::vector<std::uint8_t> opcodes() const;

private:
    // Shared with the reaction, which runs on the world's thread and may outlive this object.
    struct State {
        std::mutex mutex;
        std::uint8_t state = state_detect;
        bool silent = false;
        bool armed = false;
        std::optional<Bytes> pending_club;
        std::vector<::ble::Notification> react(const Bytes& written);
    };

    std::shared_ptr<::ble::fake::World> world_;
    OmniSpec spec_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    ::ble::Subscription disarm_on_drop_;
};

}  // namespace quindle::testing
