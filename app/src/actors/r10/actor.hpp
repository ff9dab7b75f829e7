#pragma once
// The Garmin Approach R10 actor: keeps a Bluetooth session with one R10 alive, tells it the
// tee distance, and turns its states, errors and shots into bus events.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/src/runtime/actors/live.hpp"
#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/actors/thread_actor.hpp"
#include "ble/src/central.hpp"
#include "model/src/config/values.hpp"
#include "palvory/src/client.hpp"
#include "palvory/src/client_transport.hpp"
#include "palvory/src/error.hpp"
#include "palvory/src/transport.hpp"

namespace wrenfold::actors::r10 {

// Every duration of the actor; tests shorten them.
struct R10Timings {
    // The wait after the n-th failure in a row is n steps, at most 15.
    std::chrono::milliseconds backoff_step{1000};
    // Alerts and the lines the device's traffic causes, limited per text.
    LimiterSettings limits;
    palvory::client::Settings client{};
};

// A connected R10 link and the device's identifier text.
struct R10Link {
    std::unique_ptr<palvory::client::Transport> transport;
    std::string address;
};

// How the search and the connect wait (see ble::Waiter); false when the actor must stop.
using WaitUntil = ble::Waiter;
// Finds and connects an R10 for `claimant` (the section, and who hears of the R10s other
// sections hold), waiting through `wait_until`.
using Connector = std::function<tl::expected<R10Link, palvory::error::Error>(const WaitUntil& wait_until,
                                                                           const ble::Claimant& claimant)>;
// The Bluetooth manager a search goes through, made when first needed.
using ManagerSource = std::function<ble::Result<std::shared_ptr<ble::Manager>>()>;

// The palvory link over the manager; its scan waits through the actor's `wait_until`.
Connector ble_connector(ManagerSource manager, palvory::transport::LinkSettings settings = {});

class R10Actor final : public ThreadActor {
public:
    bus::KindMask wakes_for() const override { return bus::kinds<message::SetDetectionMode>(); }
    // `tee_range`: yards, none when not configured. The mode is kept only to say it is ignored.
    R10Actor(std::optional<float> tee_range, config::ShotDetectionMode mode, Connector connector,
             R10Timings timings = {});

    // A new tee distance goes to the connected device once no shot is under way.
    bool adopt(Actor& fresh) override;

    std::optional<float> tee_range() const { return tee_range_->current(); }
    config::ShotDetectionMode mode() const { return mode_; }

protected:
    // "device:<id>".
    std::string thread_name(const std::string& actor_id) const override { return "device:" + actor_id; }
    ThreadBody body(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                    bus::BusReceiver receiver) override;

private:
    std::shared_ptr<Live<std::optional<float>>> tee_range_;
    config::ShotDetectionMode mode_;
    Connector connector_;
    R10Timings timings_;
};

}  // namespace wrenfold::actors::r10
