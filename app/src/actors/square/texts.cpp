#include "app/src/actors/square/texts.hpp"

#include <cmath>

#include <fmt/format.h>

namespace wrenfold::actors::square {

std::string device_info_text(std::string_view model, std::string_view name, std::string_view address) {
    if (model.empty()) return fmt::format("Square Golf {} ({})", name, address);
    return fmt::format("Square Golf {} {} ({})", model, name, address);
}

std::string protocol_alert(const quindle::error::Error& e) { return "Square Golf: " + e.text(); }

std::string session_alert(const quindle::error::Error& e) { return "Square Golf error: " + e.text(); }

std::string zero_spin_alert(double mph) {
    return fmt::format(
        "Square Golf: discarded a {:.0f} mph shot that read zero spin \u2014 the ball was likely too far forward in "
        "the hitting zone. Re-hit it.",
        mph);
}

std::string one_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    return fmt::format("{:.1f}", value);
}

}  // namespace wrenfold::actors::square
