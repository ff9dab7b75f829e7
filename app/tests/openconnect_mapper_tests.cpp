// A received Open Connect shot as the shot model's ball flight.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/src/actors/openconnect/mapper.hpp"

namespace {

namespace api = wrenfold::open_connect::api;
using orvane::units::Distance;
using orvane::units::Velocity;
using wrenfold::actors::openconnect::mapper::map_ball;

// The trailing parameters follow the order of the Case fields below: back, side, total, axis.
// Everything else in the message keeps its default.
api::GsProMessage spins(double back, double side, double total, double axis) {
    api::GsProMessage m;
    m.ball_data.back_spin = back;
    m.ball_data.side_spin = side;
    m.ball_data.total_spin = total;
    m.ball_data.spin_axis = axis;
    return m;
}

// Total spin and axis are split into components only when back and side spin are both 0: 3000 rpm
// at 10 degrees gives 3000·cos 10° = 2954 and 3000·sin 10° = 521. One nonzero component is enough
// to switch that off, so the row with side spin -250.5 keeps a backspin of 0 despite its total of
// 9999.
TEST(MapBall, SpinRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double back, side, total, axis;
        int back_out, side_out;
    };
    // Halves round away from zero (2500.5 to 2501, -0.5 to -1), and values past the range of int
    // stop at its ends.
    const Case cases[] = {
        {0, 0, 3000, 10, 2954, 521},
        {2500.5, 0, 3000, 10, 2501, 0},
        {-0.5, 0, 0, 0, -1, 0},
        {0, 0, 0, 45, 0, 0},
        {0, -250.5, 9999, 10, 0, -251},
        {nan, 0, 3000, 10, 0, 0},  // NaN counts as a given spin and then as 0
        {1e12, -1e12, 0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()},
    };
    for (const auto& c : cases) {
        const auto ball = map_ball(spins(c.back, c.side, c.total, c.axis));
        EXPECT_EQ(ball.backspin_rpm, c.back_out) << c.back << "/" << c.side << "/" << c.total;
        EXPECT_EQ(ball.sidespin_rpm, c.side_out) << c.back << "/" << c.side << "/" << c.total;
    }
}

TEST(MapBall, SpeedAnglesAndCarryUnits) {
    api::GsProMessage m;
    m.ball_data.speed = 150.5;
    m.ball_data.hla = -1.25;
    m.ball_data.vla = 12;
    const auto without_carry = map_ball(m);
    EXPECT_EQ(without_carry.launch_speed, Velocity::Mph(150.5));
    EXPECT_EQ(without_carry.launch_azimuth, -1.25);
    EXPECT_EQ(without_carry.launch_elevation, 12);
    // Carry was left at its default in the message, and that must map to no carry rather than to a
    // distance of 0.
    EXPECT_FALSE(without_carry.carry_distance);
    EXPECT_FALSE(without_carry.total_distance || without_carry.roll_distance || without_carry.max_height ||
                 without_carry.flight_time);

    m.ball_data.carry_distance = 200;
    for (const char* metres : {"Meters", "meters", "metres", "METRES", "MeTrEs"}) {
        m.units = metres;
        EXPECT_EQ(map_ball(m).carry_distance, Distance::Meters(200)) << metres;
    }
    // Anything but the two full spellings of metres counts as yards: abbreviations, the singular,
    // an empty unit, and even "meters" with a space behind it.
    for (const char* yards : {"m", "meter", "", "Yards", "meters "}) {
        m.units = yards;
        EXPECT_EQ(map_ball(m).carry_distance, Distance::Yards(200)) << yards;
    }
}

}  // namespace
