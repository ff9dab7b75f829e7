#pragma once
// The Square section's per-club calibration table as the device client's calibration.

#include "model/src/config/calibration.hpp"
#include "quindle/src/impact.hpp"

namespace wrenfold::actors::square {

// The defaults with every valid entry applied in key order (so of two keys naming one club,
// the later one wins). Unknown clubs and negative or non-finite values are logged and skipped.
quindle::impact::ImpactCalibration build_impact_calibration(const config::Calibration& table);

}  // namespace wrenfold::actors::square
