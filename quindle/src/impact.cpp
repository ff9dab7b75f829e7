/*
 * Builds the default offset table club group by club group, starting from a table without entries,
 * so a club that is not set here reads back as none.
 */
#include "quindle/src/impact.hpp"

namespace quindle::impact {

ImpactCalibration ImpactCalibration::defaults() {
    using club::Club;
    ImpactCalibration c;
    c.set_dot_bottom_to_face_centre_mm(Club::Driver, 15.0);
    for (Club w : {Club::Wood3, Club::Wood5, Club::Wood7}) c.set_dot_bottom_to_face_centre_mm(w, 9.0);
    for (Club h : {Club::Hybrid3, Club::Hybrid4, Club::Hybrid5}) c.set_dot_bottom_to_face_centre_mm(h, 8.0);
    // The pitching wedge shares the irons' 19 mm; the other wedges have their own values below.
    for (Club i : {Club::Iron3, Club::Iron4, Club::Iron5, Club::Iron6, Club::Iron7, Club::Iron8, Club::Iron9,
                   Club::PitchingWedge}) {
        c.set_dot_bottom_to_face_centre_mm(i, 19.0);
    }
    c.set_dot_bottom_to_face_centre_mm(Club::GapWedge, 21.0);
    c.set_dot_bottom_to_face_centre_mm(Club::SandWedge, 21.0);
    c.set_dot_bottom_to_face_centre_mm(Club::LobWedge, 24.0);
    return c;
}

}  // namespace quindle::impact
