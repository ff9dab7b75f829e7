/*
 * Turns the R10's errors, address and measured numbers into the texts and whole numbers that its
 * log lines, alerts and bus events carry.
 */
#include "app/src/actors/r10/texts.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/src/runtime/text/fixed.hpp"

namespace wrenfold::actors::r10 {

std::string device_error_text(const palvory::proto::smart_event::DeviceError& e) {
    std::string text(palvory::proto::to_string(e.code));
    if (e.tilt) text += fmt::format(" (roll={}, pitch={})", one_decimal(e.tilt->roll), one_decimal(e.tilt->pitch));
    return text;
}

std::string device_info_text(std::string_view address) { return fmt::format("Garmin R10 ({})", address); }

std::string one_decimal(double value) { return wrenfold::text::fixed(value, 1); }

std::int32_t whole_rpm(double rpm) {
    // NaN compares false with both limits below, so without this line it would reach the cast,
    // which is undefined for it.
    if (std::isnan(rpm)) return 0;
    const double rounded = std::round(rpm);
    // The limits are checked as doubles, before the cast: 3e9 gives 2147483647, while 2512.5
    // rounds to 2513.
    if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace wrenfold::actors::r10
