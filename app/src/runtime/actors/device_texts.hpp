#pragma once
// The fixed texts the device-session driver writes for one device; each device actor's
// texts.hpp holds its own.

#include <string_view>

namespace wrenfold::actors {

struct DeviceTexts {
    std::string_view log_target;
    std::string_view session_error;  // the warn line of a failed session, e.g. "session error: {}"
    std::string_view session_alert;  // its alert, e.g. "R10 connection error: {}"
    std::string_view waiting;        // the info line before the wait, e.g. "{} in {}s"
};

}  // namespace wrenfold::actors
