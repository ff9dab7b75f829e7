/*
 * Builds the device client's calibration by laying a configured table of club codes and
 * millimetres over the defaults, so a bad entry costs only itself and a log line.
 */
#include "app/src/actors/square/calibration.hpp"

#include <cmath>

#include "app/src/actors/square/texts.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "json/src/number.hpp"
#include "model/src/game_state.hpp"

namespace wrenfold::actors::square {

quindle::impact::ImpactCalibration build_impact_calibration(const config::Calibration& table) {
    auto calibration = quindle::impact::ImpactCalibration::defaults();
    if (table.empty()) return calibration;
    for (const auto& [key, mm] : *table) {
        const auto club = game_state::from_code(key);
        if (!club) {
            // A hand-edited file can hold any key, a line break included.
            log::warn(log_target, "square: unknown club '{}' in dot_bottom_to_face_centre_mm, ignoring",
                      wrenfold::text::escape_for_log(key, wrenfold::text::kLogNameBytes));
            // Without a club there is nothing to set, and *club below must not be read.
            continue;
        }
        // Zero is accepted. NaN and the infinities fail the first test, negatives the second: -1.5
        // is logged, and the club keeps the value it had so far.
        if (std::isfinite(mm) && !(mm < 0)) {
            calibration.set_dot_bottom_to_face_centre_mm(*club, mm);
        } else {
            log::warn(log_target, "square: invalid dot_bottom_to_face_centre_mm for '{}': {}, ignoring",
                      wrenfold::text::escape_for_log(key, wrenfold::text::kLogNameBytes),
                      json::format_plain(mm));
        }
    }
    return calibration;
}

}  // namespace wrenfold::actors::square
