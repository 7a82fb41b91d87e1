// The operator dialogue: number entry from standard input and text to standard output.
#include "case_name.h"
#include "console_redirect.h"
#include "tobrin_lib.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using vemotest::InputFeed;
using vemotest::OutputCapture;

// The length of values sets how many reads are made, so trailing zeros check the reads past the
// end of input.
struct EntryCase {
    const char *name;
    const char *input;
    std::vector<int> values; // successive GetIntNumRange answers
};

// PrintToString quotes a std::string and escapes its tabs and newlines, which keeps the white
// space cases readable in a report.
void PrintTo(const EntryCase &c, std::ostream *os)
{
    *os << testing::PrintToString(std::string(c.input));
}

class GetIntNumRangeTest : public testing::TestWithParam<EntryCase>
{
};

TEST_P(GetIntNumRangeTest, SuccessiveValues)
{
    const EntryCase &c = GetParam();
    // One feed serves all reads of the case: what a read leaves on the line must still be there
    // for the next one.
    InputFeed feed(c.input);
    for (size_t i = 0; i < c.values.size(); ++i)
        EXPECT_EQ(GetIntNumRange(-1, 0, 15), c.values[i])
            << "read " << i << " of '" << c.input << "'";
}

// The answers follow from arithmetic modulo 256: 300 - 256 = 44, -254 + 256 = 2, and
// 18446744073709551619 is 2^64 + 3, which leaves 3. A dropped word answers 255, the same as the
// entries -1 and 511, so a caller of GetIntNumRange cannot tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Inputs, GetIntNumRangeTest,
    testing::Values(
        // The low byte, whatever the range; at the end of input every read answers 0.
        EntryCase{"in_range", "7", {7, 0, 0}}, EntryCase{"wraps_to_0", "256", {0}},
        EntryCase{"wraps_to_44", "300", {44}}, EntryCase{"minus_1", "-1", {255}},
        EntryCase{"minus_254", "-254", {2}}, EntryCase{"minus_256", "-256", {0}},
        EntryCase{"plus_sign", "+4", {4}}, EntryCase{"three_on_a_line", "257 258 511", {1, 2, 255}},
        // Beyond int and beyond 64 bits: the true low byte, no overflow.
        EntryCase{"past_32_bits", "4294967297", {1}},
        EntryCase{"past_64_bits", "18446744073709551619", {3}},
        EntryCase{"minus_past_32_bits", "-4294967297", {255}},
        EntryCase{"many_leading_zeros", "000000000000000000000042", {42}},
        // White space of every kind separates numbers; one line serves several reads.
        EntryCase{"two_on_a_line", "1 2\n", {1, 2, 0}},
        EntryCase{"every_white_space", "\t\n  9\r\n\v\f10", {9, 10, 0}},
        // A word that is not a number is dropped whole and reads as no entry.
        EntryCase{"word", "abc 5", {255, 5}}, EntryCase{"digits_then_letters", "12abc 6", {255, 6}},
        EntryCase{"decimal_point", "1.5 6", {255, 6}}, EntryCase{"sign_alone", "- 3", {255, 3}},
        EntryCase{"signs_only", "+ -", {255, 255, 0}}, EntryCase{"two_signs", "--1 1", {255, 1}},
        EntryCase{"sign_inside", "1-1 1", {255, 1}}, EntryCase{"hash", "# 2", {255, 2}},
        EntryCase{"hex_prefix", "0x10 16", {255, 16}},
        // End of input, also after white space only.
        EntryCase{"empty", "", {0, 0}}, EntryCase{"white_space_only", "   \n\n", {0}}),
    testsupport::RowName{});

TEST(GetIntNumRange, RangeIsNotApplied)
{
    InputFeed feed("200 3");
    EXPECT_EQ(GetIntNumRange(-1, 0, 9), 200);
    EXPECT_EQ(GetIntNumRange(-1, 5, 9), 3);
}

TEST(GetEntry, KindOfEachWord)
{
    // A # counts as quit only when it stands alone; "#1" is an ordinary bad word. n starts at 99,
    // a value no entry here produces, so the check for 12 proves that a number was stored.
    InputFeed feed("# #1 12 x -1");
    uint8_t n = 99;
    EXPECT_EQ(GetEntry(-1, &n), ENTRY_QUIT);
    EXPECT_EQ(GetEntry(-1, &n), ENTRY_OTHER);
    EXPECT_EQ(GetEntry(-1, &n), ENTRY_NUMBER);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(GetEntry(-1, &n), ENTRY_OTHER);
    EXPECT_EQ(GetEntry(-1, &n), ENTRY_NUMBER);
    EXPECT_EQ(n, 255);
    EXPECT_EQ(GetEntry(-1, &n), ENTRY_END);
    EXPECT_EQ(GetEntry(-1, &n), ENTRY_END);
}

TEST(WaitChar, TakesOneWordOfAnyKind)
{
    InputFeed feed("5 junk 6");
    WaitChar(-1);
    WaitChar(-1);
    EXPECT_EQ(GetIntNumRange(-1, 0, 15), 6);
}

TEST(WaitChar, ReturnsAtOnceAtTheEndOfInput)
{
    InputFeed feed("");
    WaitChar(-1);
    WaitChar(-1);
    EXPECT_EQ(GetIntNumRange(-1, 0, 15), 0);
}

TEST(NumberEntry, PromptIsFlushedBeforeTheRead)
{
    for (int use_wait : {0, 1}) {
        OutputCapture out;
        InputFeed feed("1");
        fputs("Input Test Num:", stdout);
        // text() does not flush, and the prompt has no newline that would push it out of a
        // line-buffered stream. The same call after the read therefore shows whether the read
        // itself flushed.
        EXPECT_EQ(out.text(), "") << "stdio holds the prompt until a flush";
        if (use_wait)
            WaitChar(-1);
        else
            GetIntNumRange(-1, 0, 15);
        EXPECT_EQ(out.text(), "Input Test Num:");
    }
}

TEST(LCD_printf, FormatsOnceAndWritesToStandardOutput)
{
    // Results are collected first and compared after the captures have ended, because GoogleTest
    // reports failures on standard output and the report would otherwise go into the pipe.
    struct {
        std::string expected;
        std::string got;
    } cases[3];
    {
        OutputCapture out;
        LCD_printf(-1, "%d%%", 50);
        cases[0] = {"50%", out.flushed_text()};
    }
    {
        OutputCapture out;
        // The argument itself contains conversions: if the formatted text were used as a format
        // again, its %d and %s would be expanded.
        LCD_printf(-1, "%s", "100%d %s");
        cases[1] = {"100%d %s", out.flushed_text()};
    }
    {
        OutputCapture out;
        LCD_printf(-1, " %1X:%s\n", 2u, "CODEC");
        cases[2] = {" 2:CODEC\n", out.flushed_text()};
    }
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(LCD_printf, LongTextIsCutAt511Characters)
{
    // The lengths lie on both sides of the limit: 510 and 511 come through whole, 512 loses one
    // character. The leading 'a' shows that the start of the text is kept, and substr returns a
    // shorter text unchanged.
    for (size_t length : {510u, 511u, 512u, 600u, 5000u}) {
        std::string text(length, 'x');
        text[0] = 'a';
        std::string got;
        {
            OutputCapture out;
            LCD_printf(-1, "%s", text.c_str());
            got = out.flushed_text();
        }
        EXPECT_EQ(got, text.substr(0, 511)) << "length " << length;
    }
}

} // namespace
