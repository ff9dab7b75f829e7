/*
 * Keeps the wording of the Mevo actor's log lines and alerts in one place, as constant format
 * strings without any logic. Placeholders take their arguments in order, so a rewording has to
 * keep their number, order and format types in step with the call that fills them. Several events
 * have two texts, one for the log and one for the alert.
 */
#pragma once
// The Mevo actor's fixed log and alert texts.

#include <string_view>

namespace wrenfold::actors::mevo {

inline constexpr std::string_view log_target = "wrenfold::actors::mevo";

namespace text {

// Between sessions.
inline constexpr std::string_view session_error = "session error: {}";
// The unit is part of the text, so the second argument has to be a count of seconds already.
inline constexpr std::string_view waiting = "{} in {}s";
inline constexpr std::string_view thread_ended = "mevo session ended: {}";

// The session.
inline constexpr std::string_view connecting = "connecting to {}...";
inline constexpr std::string_view sent = "{} send >> {} {} [{}]";
// The type is padded to two upper-case hex digits, so 10 shows as 0x0A; the argument has to be an
// integer.
inline constexpr std::string_view received = "{} recv << 0x{:02X} {} | {}";
inline constexpr std::string_view resyncing = "device sent {} bytes without an end marker; dropped, resyncing";
inline constexpr std::string_view swallowed = "{}: \"{}\" from the device during the {} was not acted on; a shot may be lost";
// What ran when a shot that could not be taken began: the client's operation, or another shot.
inline constexpr std::string_view during_operation = "the {}";
inline constexpr std::string_view during_shot = "another shot";
// The whole line is the argument. Passing it through a placeholder keeps braces inside it from
// being read as format fields.
inline constexpr std::string_view settings_warning = "{}";
inline constexpr std::string_view warmup_done = "camera warmup complete -- applying {} config";
inline constexpr std::string_view undecodable = "Could not process message error={}";
inline constexpr std::string_view timed_out = "operation timeout: {}";
inline constexpr std::string_view disconnected = "device disconnected";
inline constexpr std::string_view polled = "poll -> {}";
inline constexpr std::string_view disarmed = "device disarmed (preparing for reconfigure)";
inline constexpr std::string_view configured = "device configured (mode={})";
inline constexpr std::string_view armed = "armed -- mode={} -- waiting for shots";
inline constexpr std::string_view stale = "no events for {}s, assuming disconnected";

// Shot modes.
inline constexpr std::string_view mode_change = "mode change: {} -> {} wire={}";
inline constexpr std::string_view mode_deferred = "deferred mode change to {} (operation in progress)";
inline constexpr std::string_view deferred_dropped = "deferred mode change to {} dropped (back to {})";
inline constexpr std::string_view deferred_applied = "applying deferred mode change to {} wire={}";
inline constexpr std::string_view deferred_settings = "applying deferred settings reconfig";

// What the device reports.
inline constexpr std::string_view identity = "device identity: {}";
// The third placeholder touches the percent sign, so an argument that needs a space before it has
// to bring its own.
inline constexpr std::string_view handshake_complete = "handshake complete: {} | battery {}%{} | tilt {:.1f} roll {:.1f}";
inline constexpr std::string_view trigger = "ball trigger detected \u2014 shot_id={}";
inline constexpr std::string_view untriggered = "shot results without a ball trigger \u2014 shot_id={}";
inline constexpr std::string_view unfinished_shot = "{} shot #{} had no result before the next ball trigger; it is lost";
// Takes seven arguments. The spins print as whole numbers but use an f format, which rejects
// integers, so an integer rpm has to be converted to floating point first; 2650.4 shows as
// 2650rpm.
inline constexpr std::string_view measured_flight =
    "shot #{} (D4): ball={:.1f}mph VLA={:.1f} HLA={:.1f} carry={:.1f}yd back={:.0f}rpm side={:.0f}rpm";
inline constexpr std::string_view estimate_kept = "stashed E8 for fallback";
// Takes five arguments, the D4 line's without the two spins, so the two texts cannot be swapped
// under the same call.
inline constexpr std::string_view estimated_flight = "shot #{} (E8): ball={:.1f}mph VLA={:.1f} HLA={:.1f} carry={:.1f}yd";
inline constexpr std::string_view estimate_skipped = "shot #{} had only E8 (estimated) \u2014 skipped (use_estimated=false)";
inline constexpr std::string_view no_flight = "shot #{} processed but no flight result (D4 or E8)";

// Alerts: a failed session, a frame that cannot be read, a shot without a flight.
inline constexpr std::string_view session_alert = "Device connection error: {}";
inline constexpr std::string_view undecodable_alert = "Could not process message: {}";
inline constexpr std::string_view no_flight_alert = "Shot #{} triggered but no flight result produced";

}  // namespace text

}  // namespace wrenfold::actors::mevo
