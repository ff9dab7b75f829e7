/*
 * Checks the lookup between clubs and their texts, positions and wire codes, then the impact
 * distances kept per club, and last the step that uses them. The defaults checked in the second
 * test feed the third, where a club's distance is added to the measured vertical impact. A missing
 * distance or club clears that value instead of leaving it uncorrected.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quindle/src/club.hpp"
#include "quindle/src/impact.hpp"
#include "quindle/src/vertical_offset.hpp"

namespace {

using namespace quindle;
using club::Club;

TEST(Club, TextAndCodes) {
    EXPECT_EQ(club::text(Club::Driver), "Dr");
    EXPECT_EQ(club::text(Club::Wood3), "3w");
    EXPECT_EQ(club::text(Club::Hybrid5), "5h");
    EXPECT_EQ(club::text(Club::Iron7), "7i");
    EXPECT_EQ(club::text(Club::PitchingWedge), "PW");
    EXPECT_EQ(club::text(Club::Putter), "Pt");
    EXPECT_EQ(club::position(Club::Putter), 18u);
    EXPECT_EQ(club::from_position(18), Club::Putter);
    EXPECT_EQ(club::from_position(19), std::nullopt);

    EXPECT_EQ(club::from_code(1, 0), Club::Driver);
    EXPECT_EQ(club::from_code(1, 3), Club::Putter);
    // The code alone does not name a club: 13 is Hybrid3 in category 1 and LobWedge in category 2,
    // and 3 gives Wood3 or Iron3 in the same way.
    EXPECT_EQ(club::from_code(13, 1), Club::Hybrid3);
    EXPECT_EQ(club::from_code(13, 2), Club::LobWedge);
    EXPECT_EQ(club::from_code(3, 1), Club::Wood3);
    EXPECT_EQ(club::from_code(3, 2), Club::Iron3);
    EXPECT_EQ(club::from_code(2, 2), std::nullopt);
    // Both halves occur in valid pairs, code 1 with categories 0 and 3 and category 1 with codes 3
    // and 13, yet together they name no club.
    EXPECT_EQ(club::from_code(1, 1), std::nullopt);
    // Every club reads back from its own code pair.
    for (Club c : club::all_clubs) EXPECT_EQ(club::from_code(club::wire_code(c), club::wire_category(c)), c);
}

TEST(ImpactCalibration, Defaults) {
    const auto d = impact::ImpactCalibration::defaults();
    EXPECT_EQ(d.dot_bottom_to_face_centre_mm(Club::Driver), 15.0);
    EXPECT_EQ(d.dot_bottom_to_face_centre_mm(Club::Wood7), 9.0);
    EXPECT_EQ(d.dot_bottom_to_face_centre_mm(Club::Hybrid4), 8.0);
    EXPECT_EQ(d.dot_bottom_to_face_centre_mm(Club::Iron3), 19.0);
    EXPECT_EQ(d.dot_bottom_to_face_centre_mm(Club::PitchingWedge), 19.0);
    EXPECT_EQ(d.dot_bottom_to_face_centre_mm(Club::GapWedge), 21.0);
    EXPECT_EQ(d.dot_bottom_to_face_centre_mm(Club::SandWedge), 21.0);
    EXPECT_EQ(d.dot_bottom_to_face_centre_mm(Club::LobWedge), 24.0);
    EXPECT_EQ(d.dot_bottom_to_face_centre_mm(Club::Putter), std::nullopt);

    auto e = impact::ImpactCalibration::empty();
    for (Club c : club::all_clubs) EXPECT_EQ(e.dot_bottom_to_face_centre_mm(c), std::nullopt);
    EXPECT_NE(e, d);
    e.set_dot_bottom_to_face_centre_mm(Club::Putter, 3.0);
    EXPECT_EQ(e.dot_bottom_to_face_centre_mm(Club::Putter), 3.0);
    // Setting nullopt takes the entry out again, so the object compares equal to one that never
    // had it.
    e.set_dot_bottom_to_face_centre_mm(Club::Putter, std::nullopt);
    EXPECT_EQ(e, impact::ImpactCalibration::empty());
}

TEST(ImpactCalibration, VerticalOffset) {
    const auto cal = impact::ImpactCalibration::defaults();
    protocol::ClubMetrics m;
    m.impact_vertical_mm = -4.5;
    m.impact_horizontal_mm = 3.0;
    m.path_deg = 1.0;

    auto a = m;
    client::apply_impact_vertical_offset(a, Club::Iron7, cal);
    // The 7 iron's distance is added to the reading: -4.5 + 19.0 = 14.5. The other fields stay as
    // they were.
    EXPECT_EQ(a.impact_vertical_mm, 14.5);
    EXPECT_EQ(a.impact_horizontal_mm, 3.0);
    EXPECT_EQ(a.path_deg, 1.0);

    auto b = m;
    client::apply_impact_vertical_offset(b, std::nullopt, cal);
    EXPECT_EQ(b.impact_vertical_mm, std::nullopt);
    EXPECT_EQ(b.impact_horizontal_mm, 3.0);

    auto c = m;
    client::apply_impact_vertical_offset(c, Club::Putter, cal);
    EXPECT_EQ(c.impact_vertical_mm, std::nullopt);

    auto d = m;
    // With no reading there is nothing to shift; the driver's 15.0 must not turn up as a
    // measurement of its own.
    d.impact_vertical_mm.reset();
    client::apply_impact_vertical_offset(d, Club::Driver, cal);
    EXPECT_EQ(d.impact_vertical_mm, std::nullopt);
}

}  // namespace
