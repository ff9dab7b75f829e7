/*
 * Checks how session settings, with distances in any unit, become what is sent to the AVR: a
 * parameter list, a radar calibration in whole millimetres and a mode byte. Range and surface
 * height are clamped to what their fields can hold. An unusable tee height or track percentage is
 * replaced by its default and reported through warnings().
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kestrum/src/settings.hpp"

namespace kestrum {
namespace {

using orvane::units::Distance;
using protocol::ParamValue;

// The index is the position in the list, not the parameter id. std::get throws if the value is of
// another kind, so a wrong encoding fails the test.
double float_param(const AvrSettings& s, std::size_t i) { return std::get<ParamValue::Float40>(s.params[i].value).value; }

TEST(SessionSettings, Defaults) {
    const AvrSettings s = SessionConfig{}.to_avr_settings(DetectionMode::Outdoor);
    ASSERT_EQ(s.params.size(), 3u);
    EXPECT_EQ(s.params[0], (ParamValue{6, ParamValue::Int24{1}}));
    EXPECT_EQ(s.params[1].param_id, 15);
    EXPECT_EQ(float_param(s, 1), 0.8);
    EXPECT_EQ(s.params[2].param_id, 38);
    // The default tee height of 1.5 inches is sent in metres. The comparison is exact, so the
    // expected value is written as the product and not as 0.0381, which might round differently.
    EXPECT_EQ(float_param(s, 2), 1.5 * 0.0254);
    EXPECT_EQ(s.radar_cal, (protocol::RadarCal{2438, 0}));
    EXPECT_EQ(s.mode, 0x09);
    EXPECT_TRUE(SessionConfig{}.warnings().empty());
}

// The range must fit 16 bits and the height 8 bits. 8 ft is 2438.4 mm and gives 2438; 100 m is
// 100000 mm and stops at 65535. The limits must be applied before the conversion, because
// converting an out-of-range double to an integer is undefined.
TEST(SessionSettings, RadarConversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Distance range;
        Distance surface;
        std::uint16_t range_mm;
        std::uint8_t height_mm;
    };
    const Case cases[] = {
        {Distance::Feet(8), Distance::Inches(0), 2438, 0},
        {Distance::Millimeters(2438.9), Distance::Inches(0.3), 2438, 7},      // truncated; 7.62 floored
        {Distance::Meters(2.5), Distance::Centimeters(1), 2500, 9},           // 1 cm goes through inches: 9.999... -> 9
        {Distance::Yards(3), Distance::Millimeters(12), 2743, 12},
        {Distance::Centimeters(250), Distance::Feet(0.5), 2500, 152},
        {Distance::Feet(-1), Distance::Inches(-2), 0, 0},                     // negatives
        {Distance::Meters(100), Distance::Meters(1), 65535, 255},             // saturation
        {Distance::Feet(nan), Distance::Inches(nan), 0, 0},                   // not a number
        {Distance::Feet(std::numeric_limits<double>::infinity()), Distance::Inches(-std::numeric_limits<double>::infinity()), 65535, 0},
    };
    for (const auto& c : cases) {
        SessionConfig cfg;
        cfg.range = c.range;
        cfg.surface_height = c.surface;
        const auto cal = cfg.to_avr_settings(DetectionMode::Outdoor).radar_cal;
        EXPECT_EQ(cal, (protocol::RadarCal{c.range_mm, c.height_mm})) << c.range.to_string() << " " << c.surface.to_string();
    }
}

TEST(SessionSettings, TeeHeightUnitsAndModes) {
    SessionConfig cfg;
    cfg.tee_height = Distance::Centimeters(5);
    cfg.ball_type = 3;
    const auto s = cfg.to_avr_settings(DetectionMode::Putting);
    EXPECT_EQ(float_param(s, 2), 0.05);
    EXPECT_EQ(s.params[0], (ParamValue{6, ParamValue::Int24{3}}));
    EXPECT_EQ(s.mode, 0x03);
    EXPECT_EQ(cfg.to_avr_settings(DetectionMode::Chipping).mode, 0x05);
    EXPECT_EQ(wire_name(DetectionMode::Outdoor), "outdoor(9)");
    EXPECT_EQ(wire_name(DetectionMode::Putting), "putting(3)");
    EXPECT_EQ(wire_name(DetectionMode::Chipping), "chipping(5)");
    // An empty list and no radar calibration leave the mode as the only thing to write.
    EXPECT_EQ(AvrSettings::mode_only(DetectionMode::Chipping), (AvrSettings{{}, std::nullopt, 0x05}));
}

// The pairs are not a number, infinite, negative and too large. Both values are bad each time,
// hence two warnings.
TEST(SessionSettings, UnusableValuesFallBackWithAWarning) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [tee, track] : std::vector<std::pair<Distance, double>>{
             {Distance::Inches(nan), nan},
             {Distance::Meters(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity()},
             {Distance::Feet(-1), -5},
             {Distance::Meters(50), 1e9}}) {
        SessionConfig cfg;
        cfg.tee_height = tee;
        cfg.track_pct = track;
        const auto s = cfg.to_avr_settings(DetectionMode::Outdoor);
        EXPECT_EQ(float_param(s, 1), 0.8);
        EXPECT_EQ(float_param(s, 2), 1.5 * 0.0254);
        EXPECT_EQ(cfg.warnings().size(), 2u);
    }
}

}  // namespace
}  // namespace kestrum
