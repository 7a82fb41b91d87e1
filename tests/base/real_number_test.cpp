// Real numbers: decimal spellings accepted, anything else or anything infinite refused.
#include "base/real_number.h"

#include <gtest/gtest.h>

using tobrin::base::parse_decimal;
using tobrin::base::parse_real;

// One text, two readings: parse_real takes any finite decimal spelling, parse_decimal only
// digits and one dot.
TEST(RealNumber, FiniteDecimalsAndPlainDecimals)
{
    constexpr std::nullopt_t REFUSED = std::nullopt;
    struct Case {
        const char *text;
        std::optional<double> real, decimal;
    };
    const Case cases[] = {
        {"0", 0.0, 0.0},
        {"3", 3.0, 3.0},
        {"0.25", 0.25, 0.25},
        {"2.", 2.0, 2.0},
        {".5", 0.5, 0.5},
        {"010", 10.0, 10.0},
        {"-1", -1.0, REFUSED},
        {"1e3", 1000.0, REFUSED},
        {"", REFUSED, REFUSED},
        {"+1", REFUSED, REFUSED},
        {".", REFUSED, REFUSED},
        {"1.5s", REFUSED, REFUSED},
        {"1.2.3", REFUSED, REFUSED},
        {" 1", REFUSED, REFUSED},
        {"inf", REFUSED, REFUSED},
        {"nan", REFUSED, REFUSED},
        {"1e999", REFUSED, REFUSED},
        {"0x10", REFUSED, REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_real(c.text), c.real);
        EXPECT_EQ(parse_decimal(c.text), c.decimal);
    }
}
