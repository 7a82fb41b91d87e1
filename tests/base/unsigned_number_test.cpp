// Unsigned numbers: the radixes, the limit, and every malformed spelling refused.
#include "base/unsigned_number.h"

#include <gtest/gtest.h>

using tobrin::base::parse_unsigned;
using tobrin::base::Radix;

// Runs parse_unsigned over a table of texts, limits and radixes, expecting the number or nullopt,
// and then over parts of a longer text. The limit is inclusive: 255 passes with a max of 255, 256
// does not.
TEST(UnsignedNumber, ReadsEachRadixUpToItsLimit)
{
    struct Case {
        const char *text;
        std::uint64_t max;
        Radix radix;
        // nullopt marks a refusal, which stays distinct from a parsed 0.
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {
        {"0", 0, Radix::decimal, 0},
        {"010", 255, Radix::decimal, 10},
        {"255", 255, Radix::decimal, 255},
        {"256", 255, Radix::decimal, std::nullopt},
        {"18446744073709551615", UINT64_MAX, Radix::decimal, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, Radix::decimal, std::nullopt},
        {"0x10", 255, Radix::decimal, std::nullopt},
        {"0x10", 255, Radix::decimal_or_hex, 16},
        {"0XfF", 255, Radix::decimal_or_hex, 255},
        {"0x100", 255, Radix::decimal_or_hex, std::nullopt},
        {"0x", 255, Radix::decimal_or_hex, std::nullopt},
        {"0x0x1", 255, Radix::decimal_or_hex, std::nullopt},
        {"12", 255, Radix::decimal_or_hex, 12},
        {"c0ffee", 0xffffffff, Radix::hexadecimal, 0xc0ffee},
        {"0xc0", 0xffffffff, Radix::hexadecimal, std::nullopt},
        {"", 255, Radix::decimal, std::nullopt},
        {"-1", 255, Radix::decimal, std::nullopt},
        {"+1", 255, Radix::decimal, std::nullopt},
        {" 1", 255, Radix::decimal, std::nullopt},
        {"1 ", 255, Radix::decimal, std::nullopt},
        {"1.0", 255, Radix::decimal, std::nullopt},
    };
    for (const Case &c : cases) {
        // All rows share one EXPECT_EQ, so the trace tells which text failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_unsigned(c.text, c.max, c.radix), c.want);
    }
}

TEST(UnsignedNumber, StopsAtTheEndOfTheViewItIsGiven)
{
    const std::string_view text = "12,34";
    // The comma still follows this view in memory, so reading past its end would meet a character
    // that is no digit.
    EXPECT_EQ(parse_unsigned(text.substr(0, 2)), 12u);
    EXPECT_EQ(parse_unsigned(text.substr(3)), 34u);
}
