// The operator dialogue: number entry from standard input and text to standard output.
#include "console_redirect.h"
#include "tobrin_lib.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using vemotest::InputFeed;
using vemotest::OutputCapture;

struct EntryCase {
    const char *input;
    std::vector<int> values; // successive GetIntNumRange answers
};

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
    InputFeed feed(c.input);
    for (size_t i = 0; i < c.values.size(); ++i)
        EXPECT_EQ(GetIntNumRange(-1, 0, 15), c.values[i])
            << "read " << i << " of '" << c.input << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, GetIntNumRangeTest,
    testing::Values(
        // The low byte, whatever the range; at the end of input every read answers 0.
        EntryCase{"7", {7, 0, 0}}, EntryCase{"256", {0}}, EntryCase{"300", {44}},
        EntryCase{"-1", {255}}, EntryCase{"-254", {2}}, EntryCase{"-256", {0}},
        EntryCase{"+4", {4}}, EntryCase{"257 258 511", {1, 2, 255}},
        // Beyond int and beyond 64 bits: the true low byte, no overflow.
        EntryCase{"4294967297", {1}}, EntryCase{"18446744073709551619", {3}},
        EntryCase{"-4294967297", {255}}, EntryCase{"000000000000000000000042", {42}},
        // White space of every kind separates numbers; one line serves several reads.
        EntryCase{"1 2\n", {1, 2, 0}}, EntryCase{"\t\n  9\r\n\v\f10", {9, 10, 0}},
        // A word that is not a number is dropped whole and reads as no entry.
        EntryCase{"abc 5", {255, 5}}, EntryCase{"12abc 6", {255, 6}}, EntryCase{"1.5 6", {255, 6}},
        EntryCase{"- 3", {255, 3}}, EntryCase{"+ -", {255, 255, 0}}, EntryCase{"--1 1", {255, 1}},
        EntryCase{"1-1 1", {255, 1}}, EntryCase{"# 2", {255, 2}}, EntryCase{"0x10 16", {255, 16}},
        // End of input, also after white space only.
        EntryCase{"", {0, 0}}, EntryCase{"   \n\n", {0}}));

TEST(GetIntNumRange, RangeIsNotApplied)
{
    InputFeed feed("200 3");
    EXPECT_EQ(GetIntNumRange(-1, 0, 9), 200);
    EXPECT_EQ(GetIntNumRange(-1, 5, 9), 3);
}

TEST(GetEntry, KindOfEachWord)
{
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
