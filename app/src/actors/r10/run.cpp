/*
 * Keeps R10 sessions going on the calling thread, one after another, until a session ends without
 * an error or the bus reports a stop. A failed session is reported, then waited out with a growing
 * backoff while bus messages are drained and discarded.
 */
#include "app/src/actors/r10/run.hpp"

#include "app/src/actors/r10/texts.hpp"
#include "app/src/runtime/actors/backoff.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/text/log_text.hpp"

namespace wrenfold::actors::r10 {

void run(std::optional<float> tee_range, const Connector& connector, const R10Timings& timings,
         const bus::BusSender& sender, bus::BusReceiver& receiver) {
    Reporter reporter(sender, log_target, std::nullopt, timings.limits);
    // Outlives the single session, so a later failure still knows whether a device was ever
    // connected and under what name.
    ThreadState thread;
    // Never reset: a session that went well still leaves the next wait longer.
    Backoff backoff{timings.backoff_step, 15 * timings.backoff_step, timings.backoff_step};
    const auto drop = [](const message::WrenfoldMessage&) {};
    for (;;) {
        if (!drain_bus(receiver, drop)) break;
        reporter.status(event::ActorStatus::Starting);
        const auto failed = connect_and_run(tee_range, connector, timings, reporter, receiver, thread);
        if (!failed) break;

        reporter.warn(text::session_error, wrenfold::text::escape_for_log(*failed));
        reporter.alert(orvane::message::Severity::Warn, text::session_alert, *failed);
        reporter.status(thread.connected_once ? event::ActorStatus::Reconnecting : event::ActorStatus::Starting);
        if (thread.device_name) {
            message::DeviceTelemetry t;
            t.telemetry = message::Telemetry{{"ready", "false"}};
            sender.send(message::WrenfoldMessage(std::move(t)).with_device(*thread.device_name));
        }
        const auto wait = backoff.next();
        // Dividing durations gives a plain count: a 3000 ms wait with a 1000 ms step logs 3. The
        // step must not be zero.
        log::info(log_target, text::waiting, thread.connected_once ? "reconnecting" : "retrying",
                  wait / timings.backoff_step);
        const auto until = std::chrono::steady_clock::now() + wait;
        bool shutdown = false;
        // The deadline is fixed, so waking early only drains the bus again and sleeps for what is
        // left.
        while (std::chrono::steady_clock::now() < until) {
            if (!drain_bus(receiver, drop)) {
                shutdown = true;
                break;
            }
            sleep_until(receiver, until);
        }
        // The break above leaves only the waiting loop; this one ends the run.
        if (shutdown) break;
    }
    reporter.status(event::ActorStatus::Disconnected);
}

}  // namespace wrenfold::actors::r10
