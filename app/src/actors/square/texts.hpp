#pragma once
// The Square actor's fixed log and alert texts, in one place.

#include <string>
#include <string_view>

#include "app/src/runtime/actors/device_texts.hpp"

namespace wrenfold::actors::square {

inline constexpr std::string_view log_target = "wrenfold::actors::square";

namespace text {

inline constexpr std::string_view placeholder_address =
    "ignoring configured address {}: it is the placeholder macOS reports for a hidden BLE address, not a device "
    "address; auto-discovering instead";
inline constexpr std::string_view session_error = "session error: {}";
inline constexpr std::string_view waiting = "{} in {}s";
inline constexpr std::string_view searching = "searching for Square Golf device...";
inline constexpr std::string_view connected = "connected to {} at {}";
inline constexpr std::string_view club_change = "club -> {}";
inline constexpr std::string_view club_select_failed = "club select failed: {}";
inline constexpr std::string_view mode_ignored =
    "mode change to {} ignored \u2014 Square Golf has no mode control, select a club";
inline constexpr std::string_view device_info = "model {}, firmware lm {} (mmi {}), hw {}, id {}";
inline constexpr std::string_view armed = "armed with {}";
inline constexpr std::string_view device_state = "device state: {}";
inline constexpr std::string_view battery = "battery {}% {}";
inline constexpr std::string_view discarded = "discarded shot: {:.1f}mph with zero spin (misread)";
inline constexpr std::string_view shot = "shot #{}";
inline constexpr std::string_view ball = "  ball: {:.1f}mph VLA={:.1f} HLA={:.1f} back={}rpm side={}rpm";
inline constexpr std::string_view club = "  club: {:.1f}mph face={:.1f} path={:.1f} AoA={:.1f} smash={:.2f}";
inline constexpr std::string_view impact = "  impact (beta): toe={}mm up={}mm";
inline constexpr std::string_view no_club = "  no club data (sticker not tracked)";
inline constexpr std::string_view link_closed = "device closed the link";
inline constexpr std::string_view transport_error = "BLE transport error: {}";
inline constexpr std::string_view protocol_error = "protocol error: {}";
// Alerts: a notification that did not decode, a failed session, a discarded shot (its ball
// speed in miles per hour).
inline constexpr std::string_view protocol_alert = "Square Golf: {}";
inline constexpr std::string_view session_alert = "Square Golf error: {}";
inline constexpr std::string_view zero_spin_alert =
    "Square Golf: discarded a {:.0f} mph shot that read zero spin \u2014 the ball was likely too far forward in "
    "the hitting zone. Re-hit it.";
// The line and alert of a search that found only devices other sections hold: the first one's
// name (its address when it has none) and its section.
inline constexpr std::string_view in_use = "Square {} is used by {}; searching for another";

}  // namespace text

// What names or reads out the device: cleared while the actor has none.
inline constexpr std::string_view status_keys[] = {"device_info", "ble_address"};
inline constexpr std::string_view telemetry_keys[] = {"device_state", "battery_pct"};

// What the session driver writes when a session fails or the actor has no device.
inline constexpr DeviceTexts device_texts{log_target, text::session_error, text::session_alert, text::waiting,
                                          DeviceKeys{status_keys, telemetry_keys}};
// Only for the log lines: speeds go to the bus in metres per second.
inline constexpr double mph_per_mps = 2.23694;

// "Square Golf {model} {name} ({address})", or without the model when it is empty.
std::string device_info_text(std::string_view model, std::string_view name, std::string_view address);
// One decimal, NaN for a missing value ("-4.0", "NaN").
std::string one_decimal(double value);

}  // namespace wrenfold::actors::square
