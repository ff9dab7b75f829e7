#include "app/src/actors/r10/texts.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace wrenfold::actors::r10 {

std::string session_alert(std::string_view error) { return fmt::format("R10 connection error: {}", error); }

std::string protocol_alert(std::string_view error) { return fmt::format("R10 protocol error: {}", error); }

std::string device_error_text(const palvory::proto::smart_event::DeviceError& e) {
    std::string text = fmt::format("R10: {}", palvory::proto::to_string(e.code));
    if (e.tilt) text += fmt::format(" (roll={:.1f}, pitch={:.1f})", e.tilt->roll, e.tilt->pitch);
    return text;
}

std::string device_info_text(std::string_view address) { return fmt::format("Garmin R10 ({})", address); }

std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

std::int32_t whole_rpm(double rpm) {
    if (std::isnan(rpm)) return 0;
    const double rounded = std::round(rpm);
    if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace wrenfold::actors::r10
