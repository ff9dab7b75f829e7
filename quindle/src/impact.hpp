#pragma once
// Per-club distance from the bottom of the club's dot sticker to the centre of its face, in
// millimetres: added to the vertical impact the device measures from the dot.

#include <array>
#include <optional>

#include "quindle/src/club.hpp"

namespace quindle::impact {

class ImpactCalibration {
public:
    // The factory defaults; the putter has none.
    static ImpactCalibration defaults();
    static ImpactCalibration empty() { return {}; }

    std::optional<double> dot_bottom_to_face_centre_mm(club::Club c) const { return mm_[club::position(c)]; }
    // A value inserts or replaces the club's entry; none removes it.
    void set_dot_bottom_to_face_centre_mm(club::Club c, std::optional<double> mm) { mm_[club::position(c)] = mm; }

    friend bool operator==(const ImpactCalibration&, const ImpactCalibration&) = default;

private:
    std::array<std::optional<double>, club::club_count> mm_{};
};

}  // namespace quindle::impact
