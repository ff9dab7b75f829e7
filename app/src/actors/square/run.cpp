/*
 * Keeps one session after another going on the calling thread: a session that returns an error is
 * logged and alerted, then followed by a wait that grows by a step each time. The same ThreadState
 * goes to each session by reference, so what one session stores there is still known to the next.
 * Shutdown, whether seen before a session, during one or in the wait, leaves the loop for the
 * final Disconnected status.
 */
#include "app/src/actors/square/run.hpp"

#include <algorithm>

#include "app/src/actors/square/texts.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "quindle/src/text.hpp"

namespace wrenfold::actors::square {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the deadline, dropping bus messages; false at shutdown.
bool wait_between_sessions(std::chrono::milliseconds wait, const SquareTimings& timings, bus::BusReceiver& receiver) {
    // Fixed once, so messages arriving during the wait cannot prolong it.
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto poll = receiver.poll();
        if (poll.is_shutdown()) return false;
        // A dropped message is followed by another poll at once; the clock is read only when the
        // bus is empty.
        if (!poll.is_empty()) continue;
        const auto now = Clock::now();
        if (now >= deadline) return true;
        receiver.wait(std::min<Clock::duration>(deadline - now, timings.wait_poll));
    }
}

}  // namespace

std::optional<std::string> usable_address(const std::optional<std::string>& configured) {
    if (!configured) return std::nullopt;
    const std::string_view trimmed = quindle::text::trim_unicode_space(*configured);
    if (trimmed.size() == 17 && quindle::text::equal_ascii_nocase(trimmed, "00:00:00:00:00:00")) {
        log::warn(log_target, text::placeholder_address, wrenfold::text::escape_for_log(*configured));
        return std::nullopt;
    }
    return configured;
}

void run(const SquareSettings& settings, const Connector& connector, const SquareTimings& timings,
         const bus::BusSender& sender, bus::BusReceiver& receiver) {
    Reporter reporter(sender, log_target, std::nullopt, timings.limits);
    const auto address = usable_address(settings.address);
    ThreadState thread{.current_club = settings.club};
    auto wait = timings.backoff_step;
    for (;;) {
        if (receiver.poll().is_shutdown()) break;
        reporter.status(event::ActorStatus::Starting);
        const auto failed = connect_and_run(address, settings, connector, timings, reporter, receiver, thread);
        if (!failed) break;

        reporter.warn(text::session_error, wrenfold::text::escape_for_log(failed->text()));
        reporter.alert(orvane::message::Severity::Warn, text::session_alert, failed->text());
        reporter.status(thread.connected_once ? event::ActorStatus::Reconnecting : event::ActorStatus::Starting);
        // The name outlasts its session, so a later attempt that fails to connect still marks that
        // device as not ready.
        if (thread.device_name) {
            message::DeviceTelemetry t;
            t.telemetry = message::Telemetry{{"ready", "false"}};
            sender.send(message::WrenfoldMessage(std::move(t)).with_device(*thread.device_name));
        }
        log::info(log_target, text::waiting, thread.connected_once ? "reconnecting" : "retrying",
                  std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        if (!wait_between_sessions(wait, timings, receiver)) break;
        // Capping before adding keeps the sum within backoff_max: with a step of 5 s and a maximum
        // of 30 s, 25 becomes 30, and 30 becomes 25 + 5 = 30 again.
        wait = std::min(wait, timings.backoff_max - timings.backoff_step) + timings.backoff_step;
    }
    reporter.status(event::ActorStatus::Disconnected);
}

}  // namespace wrenfold::actors::square
