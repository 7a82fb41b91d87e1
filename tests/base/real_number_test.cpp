// Real numbers: decimal spellings accepted, anything else or anything infinite refused.
#include "base/real_number.h"

#include <gtest/gtest.h>

using tobrin::base::parse_decimal;
using tobrin::base::parse_real;

// The whole text has to be a number, so a unit at the end or a space in front refuses it. A
// leading zero does not mean octal: "010" is 10. "1e999" is too large for a double and gives no
// value instead of infinity.
TEST(RealNumber, ReadsFiniteDecimalsOnly)
{
    struct Case {
        const char *text;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"0", 0.0},
        {"0.25", 0.25},
        {"-1", -1.0},
        {"1e3", 1000.0},
        {"010", 10.0},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"1.5s", std::nullopt},
        {" 1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_real(c.text), c.want);
    }
}

// Stricter than parse_real, which takes "-1" and "1e3": signs and exponents are refused here. One
// digit on either side of the dot is enough, so "2." and ".5" pass while "." alone does not.
TEST(RealNumber, PlainDecimalsAreDigitsAndOneDotOnly)
{
    struct Case {
        const char *text;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"3", 3.0},
        {"0.25", 0.25},
        {"2.", 2.0},
        {".5", 0.5},
        {"010", 10.0},
        {"1e3", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"1.2.3", std::nullopt},
        {" 1", std::nullopt},
        {"inf", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_decimal(c.text), c.want);
    }
}
