// Finished shots as Open Connect shot messages: conversions, spin axis and total, and the
// mirroring for a left-handed player.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/src/actors/gspro/mapper.hpp"

namespace {

namespace api = wrenfold::open_connect::api;
using orvane::message::Handedness;
using orvane::types::BallFlight;
using orvane::types::ClubData;
using orvane::types::FaceImpact;
using orvane::units::Distance;
using orvane::units::Velocity;
using wrenfold::actors::gspro::map_shot;
using wrenfold::event::ShotData;

constexpr auto RH = Handedness::RightHanded;
constexpr auto LH = Handedness::LeftHanded;

// Fills in only the two spins and leaves the other ball fields at their defaults, with no club or
// face impact. A row in the spin table therefore depends on backspin, sidespin and handedness
// alone.
ShotData with_spins(int back, int side) {
    BallFlight ball;
    ball.backspin_rpm = back;
    ball.sidespin_rpm = side;
    return ShotData{"mock_monitor.0", 1, ball, std::nullopt, std::nullopt};
}

// The ball here is present but default-filled, which is enough to set the ball flag. The device
// name in the message is "Wrenfold" even though the shot came from "mevo.0"; only the shot number
// is carried over from the shot's identity.
TEST(MapShot, IdentityAndFlags) {
    ShotData shot{"mevo.0", 42, BallFlight{}, std::nullopt, std::nullopt};
    const auto m = map_shot(shot, RH);
    EXPECT_EQ(m.device_id, "Wrenfold");
    EXPECT_EQ(m.units, "Yards");
    EXPECT_EQ(m.api_version, "1");
    EXPECT_EQ(m.shot_number, 42u);
    EXPECT_TRUE(m.shot_data_options.contains_ball_data);
    EXPECT_FALSE(m.shot_data_options.contains_club_data);
    EXPECT_TRUE(m.shot_data_options.launch_monitor_is_ready);
    EXPECT_TRUE(m.shot_data_options.launch_monitor_ball_detected);
    EXPECT_FALSE(m.shot_data_options.is_heart_beat);
    // Carry is optional: when the monitor gave none, the key is left out of the JSON altogether
    // instead of being written as zero.
    EXPECT_FALSE(m.ball_data.carry_distance);
    EXPECT_EQ(api::to_json(m).find("CarryDistance"), std::string::npos);
}

TEST(MapShot, SpinAxisAndTotal) {
    struct Case {
        int back, side;
        Handedness handed;
        double axis, total, side_out;
    };
    // The expected axis equals atan2(side, back) in degrees, and the total is the length of the
    // two spins together. For 3000 and -500 that is atan2(-500, 3000) = -9.46 and sqrt(9250000) =
    // 3041.38. Dividing side by back would fail the rows with zero backspin, and would lose the
    // quadrant when backspin is negative, where the axis goes beyond 90.
    const Case cases[] = {
        {3000, -500, RH, -9.462322208025617, 3041.38126514911, -500},
        {3000, -500, LH, 9.462322208025617, 3041.38126514911, 500},
        {0, 500, RH, 90, 500, 500},
        {-100, 500, RH, 101.30993247402021, std::sqrt(260000.0), 500},
        {0, 0, RH, 0, 0, 0},
        {-100, 0, RH, 180, 100, 0},
        {-100, 0, LH, -180, 100, -0.0},
    };
    for (const auto& c : cases) {
        const auto b = map_shot(with_spins(c.back, c.side), c.handed).ball_data;
        EXPECT_EQ(b.spin_axis, c.axis) << c.back << "/" << c.side;
        EXPECT_EQ(b.total_spin, c.total) << c.back << "/" << c.side;
        // Negative zero compares equal to zero, so the -0.0 row passes with either sign here. The
        // sign itself is checked through the JSON text in LeftHandedZerosKeepTheirSign.
        EXPECT_EQ(b.side_spin, c.side_out);
        EXPECT_EQ(b.back_spin, c.back);
    }
}

TEST(MapShot, ConvertsUnits) {
    BallFlight ball;
    ball.launch_speed = Velocity::Mps(50);
    ball.carry_distance = Distance::Meters(10);
    const auto m = map_shot(ShotData{"a", 1, ball, std::nullopt, std::nullopt}, RH);
    // These are exact double comparisons, so the mapper has to use this very factor; a more
    // precise one would fail. The JSON check below expects the product with its rounding tail,
    // 111.84700000000001, so the writer must not shorten it.
    EXPECT_EQ(m.ball_data.speed, 50 * 2.23694);
    EXPECT_EQ(*m.ball_data.carry_distance, 10.936132983377078);
    EXPECT_NE(api::to_json(m).find(R"("Speed":111.84700000000001,)"), std::string::npos);

    using wrenfold::actors::gspro::to_millimetres;
    using wrenfold::actors::gspro::to_mph;
    using wrenfold::actors::gspro::to_yards;
    EXPECT_EQ(to_mph(Velocity::Mph(100)), 100);
    EXPECT_EQ(to_mph(Velocity::Fps(100)), 100 * 0.681818);
    EXPECT_EQ(to_mph(Velocity::Kph(100)), 100 * 0.621371);
    EXPECT_EQ(to_yards(Distance::Feet(30)), 10);
    EXPECT_EQ(to_yards(Distance::Inches(72)), 2);
    // Written as a division because the expected double must come from the same operation;
    // multiplying by a rounded reciprocal could differ in the last bit.
    EXPECT_EQ(to_yards(Distance::Centimeters(9144)), 9144 / 91.44);
    EXPECT_EQ(to_yards(Distance::Yards(7)), 7);
    EXPECT_EQ(to_yards(Distance::Millimeters(914.4)), 1);
    EXPECT_EQ(to_millimetres(Distance::Feet(1)), 304.8);
    EXPECT_EQ(to_millimetres(Distance::Meters(0.5)), 500);
    EXPECT_EQ(to_millimetres(Distance::Yards(1)), 914.4);
    EXPECT_EQ(to_millimetres(Distance::Millimeters(3)), 3);
}

// A face impact without club data still raises the club flag. Impact positions go out in
// millimetres: 0.5 inches becomes 12.7 and 2 centimetres becomes 20. The player is left-handed,
// yet the horizontal value keeps its sign.
TEST(MapShot, FaceImpactAloneIsClubData) {
    FaceImpact impact{Distance::Inches(0.5), Distance::Centimeters(2)};
    const auto m = map_shot(ShotData{"a", 1, std::nullopt, std::nullopt, impact}, LH);
    EXPECT_FALSE(m.shot_data_options.contains_ball_data);
    EXPECT_TRUE(m.shot_data_options.contains_club_data);
    EXPECT_EQ(m.club_data.horizontal_face_impact, 12.7);
    EXPECT_EQ(m.club_data.vertical_face_impact, 20);
    // Zeroing the two impact fields in a copy and comparing with a default object shows that no
    // other club field was filled.
    api::ClubData others = m.club_data;
    others.horizontal_face_impact = others.vertical_face_impact = 0;
    EXPECT_EQ(others, api::ClubData{});
    EXPECT_EQ(m.ball_data, api::BallData{});
}

TEST(MapShot, LeftHandedMirrorsOnlyTheLateralValues) {
    BallFlight ball;
    ball.launch_speed = Velocity::Mph(150);
    ball.launch_azimuth = 2.5;
    ball.launch_elevation = 12;
    ball.backspin_rpm = 3000;
    ball.sidespin_rpm = -400;
    ball.carry_distance = Distance::Yards(250);
    ClubData club;
    club.club_speed = Velocity::Mph(100);
    club.club_speed_post = Velocity::Mph(99);
    club.path = 3;
    club.attack_angle = -2;
    club.face_angle = 1.5;
    club.dynamic_loft = 14;
    FaceImpact impact{Distance::Millimeters(4), Distance::Millimeters(-3)};
    const ShotData shot{"a", 9, ball, club, impact};
    const auto r = map_shot(shot, RH);
    const auto l = map_shot(shot, LH);

    // The right-handed result is the baseline: five lateral values are negated and the whole
    // message is compared, so a flip of another field, or a missed one, fails. The inputs for
    // those five are non-zero because a flipped zero would compare equal; HLA, for instance, goes
    // from 2.5 to -2.5.
    auto flipped = r;
    flipped.ball_data.hla = -r.ball_data.hla;
    flipped.ball_data.side_spin = -r.ball_data.side_spin;
    flipped.ball_data.spin_axis = -r.ball_data.spin_axis;
    flipped.club_data.face_to_target = -r.club_data.face_to_target;
    flipped.club_data.path = -r.club_data.path;
    EXPECT_EQ(l, flipped);
    EXPECT_EQ(r.club_data.speed, 100);
    EXPECT_EQ(r.club_data.speed_at_impact, 99);
    EXPECT_EQ(r.club_data.angle_of_attack, -2);
    EXPECT_EQ(r.club_data.loft, 14);
    // Lie and closure rate have no counterpart among the inputs set above and stay zero.
    EXPECT_EQ(r.club_data.lie, 0);
    EXPECT_EQ(r.club_data.closure_rate, 0);
    EXPECT_EQ(l.club_data.horizontal_face_impact, 4);
}

// Compares JSON text because == cannot tell -0.0 from 0.0. Mirroring negates even a zero when the
// ball or club data is present.
TEST(MapShot, LeftHandedZerosKeepTheirSign) {
    BallFlight ball;
    ball.backspin_rpm = 3000;
    const auto mirrored = api::to_json(map_shot(ShotData{"a", 1, ball, ClubData{}, std::nullopt}, LH));
    EXPECT_NE(mirrored.find(R"("SpinAxis":-0.0,)"), std::string::npos) << mirrored;
    EXPECT_NE(mirrored.find(R"("SideSpin":-0.0,"HLA":-0.0,)"), std::string::npos) << mirrored;
    EXPECT_NE(mirrored.find(R"("FaceToTarget":-0.0,)"), std::string::npos) << mirrored;

    // Without ball or club data there is nothing to negate, so the defaults stay positive zero
    // although the player is left-handed.
    const auto no_ball = api::to_json(map_shot(ShotData{"a", 1, std::nullopt, std::nullopt, FaceImpact{}}, LH));
    EXPECT_NE(no_ball.find(R"("SpinAxis":0.0,)"), std::string::npos) << no_ball;
    EXPECT_NE(no_ball.find(R"("SideSpin":0.0,"HLA":0.0,)"), std::string::npos) << no_ball;
    EXPECT_NE(no_ball.find(R"("FaceToTarget":0.0,)"), std::string::npos) << no_ball;
}

}  // namespace
