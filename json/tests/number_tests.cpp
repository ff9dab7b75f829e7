/*
 * Checks how doubles become text and back: the JSON form, the plain form without exponent, and the
 * decimal parser that reads both. The last test joins the two directions and demands the identical
 * double.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "json/src/number.hpp"

namespace {

// The cases hold both sides of the switch to an exponent: 1e15 is written out and 1e16 is not,
// 1e-5 is written out and 1.5e-7 is not. JSON has no spelling for NaN or infinity, so they become
// null.
TEST(Number, JsonFormKeepsPointAndUsesExponentOnlyFarOut) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {12.0, "12.0"},     {-0.0, "-0.0"},        {0.0, "0.0"},          {1.42, "1.42"},
        {0.1, "0.1"},       {1e16, "1e16"},        {1.5e-7, "1.5e-7"},    {1e-5, "0.00001"},
        {1e15, "1000000000000000.0"},              {123456.789, "123456.789"},
        {1.234e20, "1.234e20"},                    {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::nan(""), "null"},                    {INFINITY, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::format_json_number(c.value), c.text) << c.text;
}

TEST(Number, PlainFormNeverUsesExponent) {
    EXPECT_EQ(json::format_plain(8.0), "8");
    EXPECT_EQ(json::format_plain(0.5), "0.5");
    EXPECT_EQ(json::format_plain(67.2), "67.2");
    EXPECT_EQ(json::format_plain(1e21), "1000000000000000000000");
    EXPECT_EQ(json::format_plain(1e-7), "0.0000001");
    EXPECT_EQ(json::format_plain(-0.0), "-0");
    EXPECT_EQ(json::format_plain(INFINITY), "inf");
    EXPECT_EQ(json::format_plain(-INFINITY), "-inf");
    EXPECT_EQ(json::format_plain(std::nan("")), "NaN");
    // The variant with a point adds .0 to whole numbers and leaves 1.5 as it is.
    EXPECT_EQ(json::format_plain_with_point(1000.0), "1000.0");
    EXPECT_EQ(json::format_plain_with_point(1.5), "1.5");
}

// Accepts more than JSON does, such as "5.", ".5" and a leading plus. Too large a number gives
// infinity, whereas the JSON reader refuses 1e999.
TEST(Number, DecimalGrammar) {
    EXPECT_EQ(json::parse_decimal("5"), 5.0);
    EXPECT_EQ(json::parse_decimal("5."), 5.0);
    EXPECT_EQ(json::parse_decimal(".5"), 0.5);
    EXPECT_EQ(json::parse_decimal("+.5e1"), 5.0);
    EXPECT_EQ(json::parse_decimal("1e3"), 1000.0);
    EXPECT_EQ(json::parse_decimal("1e400"), INFINITY);
    EXPECT_EQ(json::parse_decimal("-1e400"), -INFINITY);
    EXPECT_EQ(json::parse_decimal("1e-400"), 0.0);
    EXPECT_EQ(json::parse_decimal("Infinity"), INFINITY);
    EXPECT_EQ(json::parse_decimal("-inf"), -INFINITY);
    // NaN differs from itself and -0 equals 0, so a plain comparison could check neither.
    EXPECT_TRUE(std::isnan(*json::parse_decimal("NaN")));
    EXPECT_TRUE(std::signbit(*json::parse_decimal("-0")));
    // The whole text must match: "5k" and "inff" fail for their last letter, "e5" for having no
    // digits before the exponent.
    for (const char* bad : {"", ".", "+", "e5", "5e", "5e+", "1 0", "0x10", "1_000", "5k", "--5", "inff"})
        EXPECT_FALSE(json::parse_decimal(bad)) << bad;
}

TEST(Number, ShortestFormReadsBackExactly) {
    // Exact equality is meant here. Quotients such as 1.0 / 3 need many digits, and 1e-300 in
    // plain form runs to 300 decimal places.
    for (double v : {0.1, 1.0 / 3, 2.0 / 3, 123.456, 1e-300, 4.4704, 10.000016576, 91.44 / 0.9144}) {
        EXPECT_EQ(*json::parse_decimal(json::format_plain(v)), v);
        EXPECT_EQ(*json::parse_decimal(json::format_json_number(v)), v);
    }
}

}  // namespace
