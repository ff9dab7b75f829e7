/*
 * Checks how distances and velocities are read from text, printed and refused. Accepted distances
 * run through a table: each is parsed, compared, printed and parsed again, so printed text must
 * itself be valid input. Refusals are compared by their full message, and a last test builds
 * values from a number and a separate unit name.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "orvane/src/units.hpp"

namespace {

using orvane::units::Distance;
using orvane::units::DistanceExt;
using orvane::units::Velocity;

TEST(Distance, ParsesAndPrints) {
    struct Case {
        const char* input;
        Distance expected;
        const char* printed;
    };
    // White space is ignored at both ends and before the suffix, including the no-break space (C2
    // A0) and the ideographic space (E3 80 80) in UTF-8. That literal is split because "8f" would
    // otherwise be read as part of the hex escape. Too large a number becomes infinity, and
    // printing never uses an exponent.
    const Case cases[] = {
        {"8.0ft", Distance::Feet(8), "8ft"},
        {"+8ft", Distance::Feet(8), "8ft"},
        {" 8 ft ", Distance::Feet(8), "8ft"},
        {"8\tft", Distance::Feet(8), "8ft"},
        {"\xc2\xa0" "8ft\xe3\x80\x80", Distance::Feet(8), "8ft"},
        {"  +.5e1 mm ", Distance::Millimeters(5), "5mm"},
        {"180.5m", Distance::Meters(180.5), "180.5m"},
        {"5cm", Distance::Centimeters(5), "5cm"},
        {"1e3yd", Distance::Yards(1000), "1000yd"},
        {"1e400yd", Distance::Yards(INFINITY), "infyd"},
        {"inf ft", Distance::Feet(INFINITY), "infft"},
        {"-0in", Distance::Inches(-0.0), "-0in"},
        {"1e21in", Distance::Inches(1e21), "1000000000000000000000in"},
        {"0.0000001m", Distance::Meters(1e-7), "0.0000001m"},
    };
    for (const auto& c : cases) {
        auto d = Distance::from_str(c.input);
        // The assertion ends the test on failure, so the dereferences below never meet an error.
        ASSERT_TRUE(d) << c.input << ": " << d.error();
        EXPECT_EQ(*d, c.expected) << c.input;
        EXPECT_EQ(d->to_string(), c.printed) << c.input;
        EXPECT_EQ(Distance::from_str(d->to_string()), *d) << c.input;
    }
    // -0.0 equals 0.0, so the table's comparison cannot prove that the sign was kept.
    EXPECT_TRUE(std::signbit(Distance::from_str("-0in")->value));
    // NaN is unequal to itself and would fail the table's comparisons, so it is tested apart.
    auto nan = Distance::from_str("NaNm");
    ASSERT_TRUE(nan);
    EXPECT_EQ(nan->unit, orvane::units::DistanceUnit::Meters);
    EXPECT_TRUE(std::isnan(nan->value));
    EXPECT_EQ(nan->to_string(), "NaNm");
    EXPECT_EQ(Distance::Feet(8).debug(), "Feet(8.0)");
}

TEST(Distance, Errors) {
    const char* suffix = "expected number with suffix (ft, in, m, cm, yd, mm)";
    struct Case {
        const char* input;
        std::string error;
    };
    // The suffix is matched first, then the rest must be a number: "5km" ends in "m" and fails on
    // "5k", while "8 feet" ends in no known suffix. Messages quote the trimmed input with quotes
    // escaped, so the final newline is gone.
    const Case cases[] = {
        {"5km", "invalid number in distance: \"5km\""},
        {"m", "invalid number in distance: \"m\""},
        {"ft", "invalid number in distance: \"ft\""},
        {"", std::string("invalid distance \"\": ") + suffix},
        {"8", std::string("invalid distance \"8\": ") + suffix},
        {"8FT", std::string("invalid distance \"8FT\": ") + suffix},
        {"8 feet", std::string("invalid distance \"8 feet\": ") + suffix},
        {"8 meters", std::string("invalid distance \"8 meters\": ") + suffix},
        {"say \"hi\"\n", std::string("invalid distance \"say \\\"hi\\\"\": ") + suffix},
        {"1 0ft", "invalid number in distance: \"1 0ft\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Distance::from_str(c.input).error(), c.error) << c.input;
}

TEST(Velocity, ParsesPrintsAndErrors) {
    EXPECT_EQ(Velocity::from_str("12 mph"), Velocity::Mph(12));
    EXPECT_EQ(Velocity::Mps(67.2).to_string(), "67.2mps");
    EXPECT_EQ(Velocity::from_str("3kph"), Velocity::Kph(3));
    EXPECT_EQ(Velocity::from_str("3fps"), Velocity::Fps(3));
    const std::string suffix = ": expected number with suffix (mph, mps, kph, fps)";
    // The message is built from the raw input, so only texts that trimming and escaping leave
    // unchanged fit in this list.
    for (const char* bad : {"12 MPH", "12m/s", "12", "120", ""})
        EXPECT_EQ(Velocity::from_str(bad).error(), std::string("invalid velocity \"") + bad + "\"" + suffix) << bad;
    EXPECT_EQ(Velocity::from_str("mph").error(), "invalid number in velocity: \"mph\"");
}

TEST(Units, FromValueAndUnit) {
    // Unit names are case-sensitive: "Feet" is not "feet" and yields inches, with the number
    // unconverted.
    EXPECT_EQ(DistanceExt::from_value_and_unit(2.5, "Feet"), Distance::Inches(2.5));
    EXPECT_EQ(DistanceExt::from_value_and_unit(2.5, "feet"), Distance::Feet(2.5));
    EXPECT_EQ(DistanceExt::from_value_and_unit(2.5, "centimeters"), Distance::Centimeters(2.5));
    EXPECT_EQ(orvane::units::VelocityExt::from_value_and_unit(1, "mps"), Velocity::Mps(1));
    EXPECT_EQ(orvane::units::VelocityExt::from_value_and_unit(1, "kph"), Velocity::Kph(1));
}

}  // namespace
