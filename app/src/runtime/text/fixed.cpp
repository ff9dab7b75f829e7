/*
 * Formats finite doubles through fmt, 0.125 at two decimals giving "0.12", after NaN and the
 * infinities have returned.
 */
#include "app/src/runtime/text/fixed.hpp"

#include <cmath>

#include <fmt/format.h>

namespace wrenfold::text {

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return fmt::format("{:.{}f}", value, decimals);
}

}  // namespace wrenfold::text
