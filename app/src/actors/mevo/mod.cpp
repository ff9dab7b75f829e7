/*
 * Runs the device's thread: connect, serve, and after an error wait and try again. The bus is read
 * before connecting and during the wait, so a stop or a mode change is seen in both places.
 * ThreadState outlives a single session and carries the requested mode into the next attempt.
 */
#include "app/src/actors/mevo/mod.hpp"

#include "app/src/actors/mevo/report.hpp"
#include "app/src/actors/mevo/session.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/logging.hpp"

namespace wrenfold::actors::mevo {

namespace {

void run(const net::SocketAddr& address, const MevoSettings& settings, config::ShotDetectionMode mode,
         const MevoTimings& timings, bus::BusSender sender, bus::BusReceiver receiver) {
    Reporter reporter(sender, log_target, std::nullopt, timings.limits);
    ThreadState thread;
    thread.requested_mode = mode;
    int backoff = 1;
    // Between sessions only the shot mode asked for on the bus is kept: the next session starts in it.
    const auto follow = [&](const message::WrenfoldMessage& m) { follow_mode(thread, m); };
    for (;;) {
        if (!drain_bus(receiver, follow)) break;
        reporter.status(event::ActorStatus::Starting);
        const auto result = connect_and_run(address, settings, timings, reporter, receiver, thread);
        // A result without an error ends the actor; only errors reach the retry below.
        if (result) break;
        const std::string text = result.error().text();
        reporter.warn("session error: {}", text);
        reporter.alert(orvane::message::Severity::Warn, "Device connection error: {}", text);
        reporter.status(thread.ever_connected ? event::ActorStatus::Reconnecting : event::ActorStatus::Starting);
        if (thread.device_name) try_emit_device_telemetry(sender, thread.device_name, {{"ready", "false"}});
        log::info(log_target, "{} in {}s", thread.ever_connected ? "reconnecting" : "retrying", backoff);
        const auto until = std::chrono::steady_clock::now() + backoff * timings.backoff_step;
        bool shutdown = false;
        // The clock is checked again after each sleep, so an early wake to read the bus does not
        // shorten the wait.
        while (std::chrono::steady_clock::now() < until) {
            if (!drain_bus(receiver, follow)) {
                shutdown = true;
                break;
            }
            sleep_until(receiver, until);
        }
        if (shutdown) break;
        // One step longer per failure, up to 15: 1 becomes 2, 14 becomes 15, and 15 gives min(15,
        // 14) + 1 = 15 again.
        backoff = std::min(backoff, 14) + 1;
    }
    reporter.status(event::ActorStatus::Disconnected);
}

}  // namespace

ThreadBody MevoActor::body(std::shared_ptr<state::SystemState>, bus::BusSender sender, bus::BusReceiver receiver) {
    // The lambda holds its own values, so the thread does not lean on the actor's members. Sender
    // and receiver are moved out into run, so the body can be run once only.
    return [address = address_, settings = settings_, mode = mode_, timings = timings_, sender = std::move(sender),
            receiver = std::move(receiver)]() mutable {
        try {
            run(address, settings, mode, timings, std::move(sender), std::move(receiver));
        } catch (const std::exception& e) {
            log::error(log_target, "mevo session ended: {}", e.what());
        }
    };
}

}  // namespace wrenfold::actors::mevo
