#pragma once
// The Square Golf Omni actor: keeps a Bluetooth session with one device alive, selects the
// simulator's club on it, arms it, and turns its shots, states and battery reports into bus
// events.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/src/runtime/actors/live.hpp"
#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/actors/thread_actor.hpp"
#include "model/src/config/sections.hpp"
#include "model/src/game_state.hpp"
#include "quindle/src/client.hpp"
#include "quindle/src/client_transport.hpp"
#include "quindle/src/error.hpp"
#include "quindle/src/impact.hpp"
#include "quindle/src/link_host.hpp"
#include "quindle/src/link_timings.hpp"

namespace wrenfold::actors::square {

// What the actor is built from; a save changes it while the actor runs.
struct SquareSettings {
    std::optional<std::string> address;  // as configured, not trimmed; none: discover
    quindle::impact::ImpactCalibration calibration = quindle::impact::ImpactCalibration::defaults();
    game_state::Club club = game_state::Club::Iron7;
    bool advanced_spin = true;
    bool discard_non_putting_zero_spin = true;
    friend bool operator==(const SquareSettings&, const SquareSettings&) = default;
};

// Every duration of the actor; tests shorten them.
struct SquareTimings {
    // Waits between sessions: the first, the growth per failure and the largest.
    std::chrono::milliseconds backoff_step{1000};
    std::chrono::milliseconds backoff_max{15000};
    // Alerts and the lines the device's traffic causes, limited per text.
    LimiterSettings limits;
    quindle::client::Timing client{};
};

// A connected device link with what the actor shows of it.
struct DeviceLink {
    std::unique_ptr<quindle::client::Transport> transport;
    std::string name;
    std::string address;
};

// Finds and connects the device the pin names for `claimant` (the section, and who hears of
// the devices other sections hold), waiting through `wait` (false: stop).
using Connector = std::function<tl::expected<DeviceLink, quindle::error::Error>(
    const std::optional<std::string>& pin, const quindle::transport::WaitUntil& wait,
    const ble::Claimant& claimant)>;

// The Bluetooth LE link of the quindle package over the backend. Its host (the backend's
// adapter and the link's worker threads) is made by the first connect and shared by every
// link this connector makes.
Connector ble_connector(quindle::transport::BackendFactory backend, quindle::transport::LinkTimings timings = {});

class SquareActor final : public ThreadActor {
public:
    bus::KindMask wakes_for() const override { return bus::kinds<message::SetDetectionMode, message::ClubInfo>(); }
    SquareActor(SquareSettings settings, Connector connector, SquareTimings timings = {});

    // A save's address and calibration go to the running session: the calibration at once;
    // another device closes the session once the shot under way has finished. The club, the
    // spin mode and the zero-spin rule take effect at the actor's next start.
    bool adopt(Actor& fresh) override;

    SquareSettings settings() const { return settings_->current(); }

protected:
    // "device:<id>".
    std::string thread_name(const std::string& actor_id) const override { return "device:" + actor_id; }
    ThreadBody body(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                    bus::BusReceiver receiver) override;

private:
    std::shared_ptr<Live<SquareSettings>> settings_;
    Connector connector_;
    SquareTimings timings_;
};

// The configured address, or none when it is the all-zero placeholder (with a warning).
std::optional<std::string> usable_address(const std::optional<std::string>& configured);

}  // namespace wrenfold::actors::square
