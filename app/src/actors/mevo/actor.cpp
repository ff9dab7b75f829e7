/*
 * Runs the Mevo device sessions on the actor's thread and lets new settings reach them while they
 * run. The body hands run_device one callback that runs a session and another that follows bus
 * messages for the requested shot mode. The target is shared between the actor object and the
 * thread, which is how an adopted address or setting gets across; mode and timings are copied when
 * the body is made.
 */
#include "app/src/actors/mevo/actor.hpp"

#include "app/src/actors/mevo/session.hpp"
#include "app/src/actors/mevo/texts.hpp"
#include "app/src/runtime/actors/device_session.hpp"
#include "app/src/runtime/logging.hpp"

namespace wrenfold::actors::mevo {

namespace {

constexpr DeviceTexts kTexts{log_target, text::session_error, text::session_alert, text::waiting};

void run(Live<MevoTarget>& target, config::ShotDetectionMode mode, const MevoTimings& timings,
         const bus::BusSender& sender, bus::BusReceiver& receiver) {
    DeviceDriverSettings driver;
    // 1, 2, ... 15 steps; never reset, so a session that went well still leaves the next wait longer.
    driver.backoff = Backoff{timings.backoff_step, 15 * timings.backoff_step, timings.backoff_step};
    driver.wait_unit = timings.backoff_step;
    driver.limits = timings.limits;
    driver.shot_bound = timings.client.trigger;
    driver.untaken_period = timings.untaken;
    // Between sessions only the shot mode asked for on the bus is kept: the next session starts in it.
    config::ShotDetectionMode requested = mode;
    const auto follow = [&requested](const message::WrenfoldMessage& m) {
        // A message that carries only a handedness has no mode and leaves the requested one as it
        // was.
        if (const auto* set = std::get_if<message::SetDetectionMode>(&m.event); set && set->mode) requested = *set->mode;
    };
    run_device(
        sender, receiver, kTexts, driver,
        [&](DeviceSession& session) { return run_session(session, target, timings, requested); }, follow, &target);
}

}  // namespace

bool MevoActor::adopt(Actor& fresh) {
    // An actor of another type cannot be adopted; false tells the caller so, and nothing has
    // changed.
    auto* next = dynamic_cast<MevoActor*>(&fresh);
    if (!next) return false;
    // Only the target is taken over. The fresh actor's mode and timings are not.
    target_->set(next->target_->current());
    return true;
}

ThreadBody MevoActor::body(std::shared_ptr<state::SystemState>, bus::BusSender sender, bus::BusReceiver receiver) {
    // Copying the shared pointer keeps the target alive for the thread even if the actor object
    // goes first.
    return [target = target_, mode = mode_, timings = timings_, sender = std::move(sender),
            receiver = std::move(receiver)]() mutable {
        try {
            run(*target, mode, timings, sender, receiver);
        } catch (const std::exception& e) {
            log::error(log_target, text::thread_ended, e.what());
        }
    };
}

}  // namespace wrenfold::actors::mevo
