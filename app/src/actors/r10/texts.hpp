#pragma once
// The R10 actor's fixed log and alert texts and the small conversions behind them.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/src/runtime/actors/device_texts.hpp"
#include "palvory/src/proto/smart_event.hpp"

namespace wrenfold::actors::r10 {

inline constexpr std::string_view log_target = "wrenfold::actors::r10";

namespace text {

inline constexpr std::string_view session_error = "session error: {}";
inline constexpr std::string_view waiting = "{} in {}s";
inline constexpr std::string_view searching = "searching for Garmin R10...";
inline constexpr std::string_view connected = "connected to R10 at {} (mtu={})";
inline constexpr std::string_view transport_error = "BLE transport error: {}";
inline constexpr std::string_view protocol_error = "protocol error: {}";
inline constexpr std::string_view mode_ignored = "mode change to {} (ignored \u2014 R10 has no mode control)";
inline constexpr std::string_view registered = "MultiLink registered (handle={})";
inline constexpr std::string_view handshake_complete = "handshake complete";
inline constexpr std::string_view armed = "armed \u2014 waiting for shots";
inline constexpr std::string_view device_state = "device state: {}";
inline constexpr std::string_view tee_sent = "sent tee distance {} yd";
inline constexpr std::string_view tee_send_failed = "failed to send tee distance: {}";
inline constexpr std::string_view tee_accepted = "device accepted tee distance {} yd";
inline constexpr std::string_view tee_rejected = "device rejected the tee distance";
inline constexpr std::string_view shot = "shot #{} (device_id={})";
// Numbers with one decimal come in as one_decimal() texts.
inline constexpr std::string_view ball = "  ball: {}mph VLA={} HLA={} back={}rpm side={}rpm";
inline constexpr std::string_view club = "  club: {}mph face={} path={} AoA={}";
// Alerts: a failed session, an error the session survives, an error the device reports.
inline constexpr std::string_view session_alert = "R10 connection error: {}";
inline constexpr std::string_view protocol_alert = "R10 protocol error: {}";
inline constexpr std::string_view device_error = "R10: {}";
// The line and alert of a search that found only R10s other sections hold: the first one's
// address and its section.
inline constexpr std::string_view in_use = "R10 {} is used by {}; searching for another";

}  // namespace text

// What names or reads out the device: cleared while the actor has none.
inline constexpr std::string_view status_keys[] = {"device_info"};
inline constexpr std::string_view telemetry_keys[] = {"device_state", "tilt", "roll"};

// What the session driver writes when a session fails or the actor has no device.
inline constexpr DeviceTexts device_texts{log_target, text::session_error, text::session_alert, text::waiting,
                                          DeviceKeys{status_keys, telemetry_keys}};

// The MTU the connected line reports.
inline constexpr int reported_mtu = 23;
// Only for the log lines: speeds go to the bus in metres per second.
inline constexpr double mph_per_mps = 2.23694;

// "PlatformTilted", with " (roll=2.3, pitch=-1.5)" when the device sent its tilt: what follows
// "R10: " in the device error's line and alert.
std::string device_error_text(const palvory::proto::smart_event::DeviceError& e);
// "Garmin R10 (AA:BB:CC:DD:EE:FF)".
std::string device_info_text(std::string_view address);
// One decimal ("-1.5"), "NaN", "inf" or "-inf" for a value that is not finite.
std::string one_decimal(double value);
// A spin in rpm as a whole number: halves away from zero, clamped to the 32-bit range, 0 for
// a value that is not a number.
std::int32_t whole_rpm(double rpm);

}  // namespace wrenfold::actors::r10
