#pragma once
// Moves the device's vertical impact (measured from the bottom of the club's dot) to the
// centre of the face, using the selected club's calibration.

#include <optional>

#include "quindle/src/club.hpp"
#include "quindle/src/impact.hpp"
#include "quindle/src/notification.hpp"

namespace quindle::client {

// Without a club, or without a calibration for it, the vertical impact is dropped: a value
// from the dot alone would be read as a face position. Nothing else changes.
void apply_impact_vertical_offset(protocol::ClubMetrics& metrics, std::optional<club::Club> club,
                                  const impact::ImpactCalibration& calibration);

}  // namespace quindle::client
