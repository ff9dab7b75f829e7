#pragma once
// The fixed texts the device-session driver writes for one device; each device actor's
// texts.hpp holds its own.

#include <span>
#include <string_view>

namespace wrenfold::actors {

// The keys under which an actor names or reads out its device. While it has none (before the
// first session, between sessions, at the end) the driver publishes each of them as an empty
// text, so nothing goes on showing a device that another section may hold by now: in its
// statuses, and in a device telemetry under no device name, without manufacturer or model, and
// not ready. Empty for an actor that clears nothing.
struct DeviceKeys {
    std::span<const std::string_view> status;     // e.g. "device_info"
    std::span<const std::string_view> telemetry;  // e.g. "device_state"
};

struct DeviceTexts {
    std::string_view log_target;
    std::string_view session_error;  // the warn line of a failed session, e.g. "session error: {}"
    std::string_view session_alert;  // its alert, e.g. "R10 connection error: {}"
    std::string_view waiting;        // the info line before the wait, e.g. "{} in {}s"
    DeviceKeys device_keys{};
};

}  // namespace wrenfold::actors
