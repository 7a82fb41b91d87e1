// The console as a scenario reads it: echoes dropped whether the board echoes or not, CR LF
// read as LF in pieces of any size, the exit status and the boot text noticed.
#include "case_name.h"
#include "console_filter.h"

#include <gtest/gtest.h>
#include <vector>

namespace vboard::target
{
namespace
{

using testsupport::PrintTo;

struct FilterCase {
    const char *name;
    std::vector<std::string> typed; // typed before the board's bytes come
    std::string board;              // what the board sent
    std::string console;            // what the scenario reads
};

class Filtered : public ::testing::TestWithParam<FilterCase>
{
};

// Whole, and byte by byte: the pieces a console delivers must not change the text.
TEST_P(Filtered, GivesTheConsoleInAnyPieces)
{
    for (bool bytewise : {false, true}) {
        ConsoleFilter f;
        for (const auto &t : GetParam().typed)
            f.typed(t);
        std::string out;
        if (bytewise)
            for (char c : GetParam().board)
                out += f.take(std::string(1, c));
        else
            out = f.take(GetParam().board);
        out += f.flush();
        EXPECT_EQ(out, GetParam().console) << (bytewise ? "byte by byte" : "whole");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Console, Filtered,
    ::testing::Values(
        FilterCase{"crlf_as_lf", {}, "Input Test Num:\r\nok\r\n", "Input Test Num:\nok\n"},
        FilterCase{"lone_cr_kept", {}, "50%\r100%\r\n", "50%\r100%\n"},
        FilterCase{"echo_dropped", {"2"}, "2\r\nRecord/Play\r\n", "Record/Play\n"},
        FilterCase{"two_echoes", {"1", "3"}, "1\r\nA\r\n3\r\nB\r\n", "A\nB\n"},
        FilterCase{"no_echo_board", {"2"}, "Record/Play\r\n", "Record/Play\n"},
        FilterCase{"output_like_echo_start", {"5"}, "5432\r\n", "5432\n"},
        FilterCase{
            "prompt_then_echo", {"0"}, "Input Test Num:0\r\nLED\r\n", "Input Test Num:LED\n"}),
    testsupport::RowName{});

TEST(ConsoleFilter, EchoAfterThePromptOfTheSameLineIsDropped)
{
    // The program writes its prompt, then the runner types: the echo comes after it.
    ConsoleFilter f;
    std::string out = f.take("Input Test Num:");
    f.typed("0");
    out += f.take("0\r\n");
    out += f.flush();
    EXPECT_EQ(out, "Input Test Num:");
}

TEST(ConsoleFilter, AnEchoThatNeverBeganIsNotAwaitedForEver)
{
    // A board that does not echo: "2" typed, and two seconds later the program writes a
    // line that is just "2": it is text, not the echo.
    ConsoleFilter f;
    auto t0 = ConsoleFilter::Clock::now();
    f.typed("2", t0);
    std::string out = f.take("menu\r\n", t0 + std::chrono::milliseconds(10));
    out += f.take("2\r\n", t0 + std::chrono::seconds(2));
    out += f.flush();
    EXPECT_EQ(out, "menu\n2\n");
}

TEST(ConsoleFilter, ExitStatusFromTheShellsLine)
{
    ConsoleFilter f;
    f.typed("vemo; echo \"vboard: exit status $?\"");
    // An echo the board garbles must not give a status: "$?" is no number.
    (void)f.take("vemo; echo \"vboard: exit status $?\"\r\nQuit Test Prog\r\n");
    EXPECT_FALSE(f.exit_status());
    (void)f.take("vboard: exit status 0\r\n# ");
    ASSERT_TRUE(f.exit_status());
    EXPECT_EQ(*f.exit_status(), 0);

    ConsoleFilter g;
    (void)g.take("vboard: exit status 130\r");
    EXPECT_FALSE(g.exit_status()) << "not before the line has ended";
    (void)g.take("\n");
    EXPECT_EQ(g.exit_status().value_or(-1), 130);
    ConsoleFilter h;
    (void)h.take("vboard: exit status $?\r\nvboard: exit status 300\r\n");
    EXPECT_FALSE(h.exit_status());
}

TEST(ConsoleFilter, BootTextMeansTheBoardReset)
{
    ConsoleFilter f("Linux version");
    (void)f.take("Input Test Num:\r\n");
    EXPECT_FALSE(f.reset());
    (void)f.take("\r\nLinux version 2.4.17-uc0 (stand-in)\r\n");
    EXPECT_TRUE(f.reset());
    ConsoleFilter none;
    (void)none.take("Linux version 2.4.17\r\n");
    EXPECT_FALSE(none.reset());
}

} // namespace
} // namespace vboard::target
