/*
 * Adds the club's calibrated offset to the vertical impact in place, so calling it twice on the
 * same metrics shifts the value twice.
 */
#include "quindle/src/vertical_offset.hpp"

namespace quindle::client {

void apply_impact_vertical_offset(protocol::ClubMetrics& metrics, std::optional<club::Club> club,
                                  const impact::ImpactCalibration& calibration) {
    const auto offset = club ? calibration.dot_bottom_to_face_centre_mm(*club) : std::nullopt;
    if (!offset) {
        metrics.impact_vertical_mm.reset();
        return;
    }
    // An absent reading stays absent; 2.0 mm with an offset of 10.0 becomes 12.0.
    if (metrics.impact_vertical_mm) *metrics.impact_vertical_mm += *offset;
}

}  // namespace quindle::client
