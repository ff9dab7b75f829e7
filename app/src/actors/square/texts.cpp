/*
 * Formats the device description for the status and the impact figures for the log.
 */
#include "app/src/actors/square/texts.hpp"

#include <cmath>

#include <fmt/format.h>

namespace wrenfold::actors::square {

std::string device_info_text(std::string_view model, std::string_view name, std::string_view address) {
    if (model.empty()) return fmt::format("Square Golf {} ({})", name, address);
    return fmt::format("Square Golf {} {} ({})", model, name, address);
}

std::string one_decimal(double value) {
    // fmt would write a lower-case "nan", so the missing value is spelled here.
    if (std::isnan(value)) return "NaN";
    return fmt::format("{:.1f}", value);
}

}  // namespace wrenfold::actors::square
