/*
 * Builds the R10 actor's thread body and the connector that opens its Bluetooth link. The
 * connector is called from inside a session, with that session's own wait and claimant. The tee
 * distance lives in one shared Live value, so adopt, called on the actor, reaches the thread that
 * is already running.
 */
#include "app/src/actors/r10/actor.hpp"

#include <utility>

#include "app/src/actors/r10/session.hpp"
#include "app/src/actors/r10/texts.hpp"

namespace wrenfold::actors::r10 {

Connector ble_connector(ManagerSource manager, palvory::transport::LinkSettings settings) {
    return [manager = std::move(manager), settings = std::move(settings)](
               const WaitUntil& wait_until,
               const ble::Claimant& claimant) -> tl::expected<R10Link, palvory::error::Error> {
        auto made = manager();
        if (!made) return tl::unexpected(palvory::error::Error{palvory::error::Code::Bluetooth, made.error().text()});
        // Copied on each call, so one attempt's wait and claimant never end up in the stored
        // settings, which the next attempt starts from.
        auto link_settings = settings;
        link_settings.wait_until = wait_until;
        link_settings.claimant = claimant;
        auto link = palvory::transport::BleTransport::auto_connect(std::move(*made), std::move(link_settings));
        if (!link) return tl::unexpected(std::move(link.error()));
        // Taken before the link moves: braces evaluate left to right, so the pointer would already
        // be empty by the second field.
        std::string address = (*link)->address();
        return R10Link{std::move(*link), std::move(address)};
    };
}

R10Actor::R10Actor(std::optional<float> tee_range, config::ShotDetectionMode mode, Connector connector,
                   R10Timings timings)
    : tee_range_(std::make_shared<Live<std::optional<float>>>(tee_range)),
      mode_(mode),
      connector_(std::move(connector)),
      timings_(std::move(timings)) {}

bool R10Actor::adopt(Actor& fresh) {
    auto* next = dynamic_cast<R10Actor*>(&fresh);
    // Another kind of actor is refused with nothing changed.
    if (!next) return false;
    // Only the tee distance is taken over; the mode, connector and timings of the fresh actor are
    // dropped.
    tee_range_->set(next->tee_range());
    return true;
}

ThreadBody R10Actor::body(std::shared_ptr<state::SystemState>, bus::BusSender sender, bus::BusReceiver receiver) {
    // Holds copies and a share of the tee distance instead of this, so the body does not depend on
    // the actor's lifetime.
    return [tee_range = tee_range_, connector = connector_, timings = timings_, sender = std::move(sender),
            receiver = std::move(receiver)]() mutable {
        // Waits of 1, 2, ... 15 steps, never reset: a session that went well still leaves the
        // next wait longer.
        DeviceDriverSettings driver{Backoff{timings.backoff_step, 15 * timings.backoff_step, timings.backoff_step},
                                    timings.backoff_step, timings.limits};
        run_device(
            sender, receiver, device_texts, driver,
            [&](DeviceSession& session) { return run_session(*tee_range, connector, timings, session); }, {},
            tee_range.get());
    };
}

}  // namespace wrenfold::actors::r10
