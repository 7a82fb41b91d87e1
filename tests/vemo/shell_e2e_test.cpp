// The program shell on the virtual board: command line, exit statuses, the test menu, and
// a session that meets the end of standard input anywhere.
#include "case_name.h"
#include "vemo_run.h"

#include <gtest/gtest.h>

namespace
{

using namespace vemotest;
using testsupport::PrintTo;

// Runs the whole program on a virtual board and compares what it prints, how it exits and which
// device requests the board traced with expected values built by hand. Three tables drive the
// parameterised tests: one varies the arguments, one the menu entries, one the place where
// standard input runs out. The expected output is joined from shared text constants in the order
// the program prints them and compared whole, so a changed prompt or an extra menu shows as a
// difference.
struct CommandLineCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> board; // extra vboard options
    std::string out;
    std::string err;
    // 0 after a session that reached the menu, 1 after a refused or help command line, 255 when
    // the panel cannot be opened. The test derives from it which panel trace to expect.
    int status;
};

const std::string DEFAULT = "127.0.0.1";

// Expected on standard output, while USAGE is expected on standard error. The address shown is the
// one the program holds at that point: the default, an earlier accepted one, or one already partly
// overwritten.
std::string bad_ip(const std::string &shown)
{
    return "bad ip.\nUseage: vemo [-i hostip] [-h]\nhostip = " + shown + "\n";
}
const std::string USAGE = "Usage: vemo  [-i hostip] [-h\n";

class CommandLine : public testing::TestWithParam<CommandLineCase>
{
};

TEST_P(CommandLine, OutputAndExitStatus)
{
    const auto &c = GetParam();
    // The lone "#" quits at the first menu, so a run that gets there prints one MENU and then
    // QUIT.
    BoardResult run = run_vemo(c.board, c.args, "#\n");
    EXPECT_EQ(run.result.out, c.out);
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(run.result.status, c.status);
    // Only a run that reached the menu opened the panel, and it closed it again.
    bool menu = c.status == 0;
    auto panel = run.trace.names("lcd");
    // A refused command line must leave the panel untouched, while status 255 comes from an open
    // that failed, which the trace records as well. The assertion ends the test on a mismatch, so
    // front and back below are not called on an empty list.
    ASSERT_EQ(!panel.empty(), menu || c.status == 255);
    if (menu) {
        EXPECT_EQ(panel.front(), "open");
        EXPECT_EQ(panel.back(), "close");
    }
}

// In the refused rows the hostip shown tells how far the parsing got. Three parts replace the
// first three of the default and leave its last part, 1; an empty text sets the first part to 0
// and leaves the rest. A part above 255, a fifth part or a letter leaves the address as it was.
// The word after "-i" is taken as the address even if it is "-h", which gives a bad address and
// not the usage text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        CommandLineCase{"no_arguments", {}, {}, host_line(DEFAULT) + MENU + QUIT, "", 0},
        CommandLineCase{
            "address", {"-i", "10.1.2.3"}, {}, host_line("10.1.2.3") + MENU + QUIT, "", 0},
        CommandLineCase{"last_address_counts",
                        {"-i", "10.1.2.3", "-i", "10.1.2.4"},
                        {},
                        host_line("10.1.2.4") + MENU + QUIT,
                        "",
                        0},
        CommandLineCase{
            "empty_parts", {"-i", "10..2.3"}, {}, host_line("10.0.2.3") + MENU + QUIT, "", 0},
        CommandLineCase{"leading_zeros",
                        {"-i", "010.001.002.003"},
                        {},
                        host_line("10.1.2.3") + MENU + QUIT,
                        "",
                        0},
        CommandLineCase{"option_letter_only_counts",
                        {"-ifoo", "10.0.0.9"},
                        {},
                        host_line("10.0.0.9") + MENU + QUIT,
                        "",
                        0},
        CommandLineCase{"stray_words_and_options",
                        {"word", "-x", "-", "--", "x-i"},
                        {},
                        host_line(DEFAULT) + MENU + QUIT,
                        "",
                        0},
        CommandLineCase{"part_above_255", {"-i", "10.1.2.300"}, {}, bad_ip(DEFAULT), "", 1},
        CommandLineCase{"first_part_above_255", {"-i", "300.1.2.3"}, {}, bad_ip(DEFAULT), "", 1},
        CommandLineCase{"rejected_after_accepted",
                        {"-i", "10.1.2.3", "-i", "300.1.2.3"},
                        {},
                        bad_ip("10.1.2.3"),
                        "",
                        1},
        CommandLineCase{"five_parts", {"-i", "10.1.2.3.4"}, {}, bad_ip(DEFAULT), "", 1},
        CommandLineCase{"trailing_dot_after_four", {"-i", "10.1.2.3."}, {}, bad_ip(DEFAULT), "", 1},
        CommandLineCase{"three_parts", {"-i", "10.1.2"}, {}, bad_ip("10.1.2.1"), "", 1},
        CommandLineCase{"empty_text", {"-i", ""}, {}, bad_ip("0.0.0.1"), "", 1},
        CommandLineCase{"leading_blank", {"-i", " 10.1.2.3"}, {}, bad_ip(DEFAULT), "", 1},
        CommandLineCase{"letter", {"-i", "10.1.b.3"}, {}, bad_ip(DEFAULT), "", 1},
        CommandLineCase{"option_as_address", {"-i", "-h"}, {}, bad_ip(DEFAULT), "", 1},
        CommandLineCase{"address_missing", {"-i"}, {}, "", USAGE, 1},
        CommandLineCase{"help", {"-h"}, {}, "", USAGE, 1},
        CommandLineCase{"help_word", {"-help"}, {}, "", USAGE, 1},
        CommandLineCase{"help_after_address", {"-i", "10.1.2.3", "-h"}, {}, "", USAGE, 1},
        CommandLineCase{"panel_absent",
                        {},
                        {"--absent", "lcd"},
                        host_line(DEFAULT) + "open /dev/lcd error\n",
                        "",
                        255}),
    testsupport::RowName{});

struct MenuCase {
    const char *name;
    // Entries separated by blanks, taken by whichever prompt is waiting: in "2 0 5 #" the 2 starts
    // the codec test, 0 leaves it, 5 acknowledges and "#" quits.
    std::string input;
    std::string out; // after the HostIP line
};

class Menu : public testing::TestWithParam<MenuCase>
{
};

TEST_P(Menu, Choices)
{
    const auto &c = GetParam();
    BoardResult run = run_vemo({}, {}, c.input);
    EXPECT_EQ(run.result.out, host_line(DEFAULT) + c.out);
    EXPECT_EQ(run.result.status, 0);
}

// Expected when the camera menu is left without choosing a screen; CODEC_QUIT is the same for the
// codec test. The end-of-input cases use both too, because running out of entries must print the
// same way out as leaving by hand.
const std::string CCM_LEFT = CCM_MENU + CCM_END;
const std::string CODEC_QUIT = CODEC_MENU + CODEC_END;

// An entry counts by its low byte: 258 is 256 + 2 and starts row 2, 257 starts row 1, and 511 and
// -1 both come down to 255, which starts nothing. In the camera menu 0 and 4 lead out with the
// same text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Menu,
    testing::Values(
        MenuCase{"quit", "#\n", MENU + QUIT}, MenuCase{"end_of_input", "", MENU + QUIT},
        // No entry, out of the table, not a number: read again without a word.
        MenuCase{"ignored_entries", "255 -1 3 15 100 254 511 abc 12x #", MENU + QUIT},
        MenuCase{"row_1", "1 0 5 #", MENU + menu_run("CCM-(Image)", CCM_LEFT) + QUIT},
        MenuCase{"row_2", "2 0 5 #", MENU + menu_run("CODEC", CODEC_QUIT) + QUIT},
        MenuCase{"row_2_by_258", "258 0 5 #", MENU + menu_run("CODEC", CODEC_QUIT) + QUIT},
        MenuCase{"row_1_by_257", "257 0 5 #", MENU + menu_run("CCM-(Image)", CCM_LEFT) + QUIT},
        // Any entry acknowledges, a word that is no number too; the menu comes back.
        MenuCase{"acknowledged_by_a_word", "2 0 xyz 1 4 -1 #",
                 MENU + menu_run("CODEC", CODEC_QUIT) + menu_run("CCM-(Image)", CCM_LEFT) + QUIT},
        // A "#" anywhere but the menu is just no entry.
        MenuCase{"hash_in_the_codec_test", "2 # 0 5 #",
                 MENU + menu_run("CODEC", CODEC_QUIT) + QUIT}),
    testsupport::RowName{});

TEST(Menu, EachTestRunsAfterTheKeysAreDiscardedAndTheScreenCleared)
{
    BoardResult run = run_vemo({}, {}, "2 0 5 #");
    auto panel = run.trace.names("lcd");
    // open, menu clear, then the run of row 2: discard keys, clear, the codec test's two
    // clears, the menu's clear again, close.
    std::vector<std::string> expected{"open",      "LCD_CLEAR", "KEYPAD_CLEAR", "LCD_CLEAR",
                                      "LCD_CLEAR", "LCD_CLEAR", "LCD_CLEAR",    "close"};
    EXPECT_EQ(panel, expected);
    // Both stops are expected although the session neither recorded nor played: leaving the codec
    // test does not depend on something running.
    EXPECT_EQ(run.trace.names("codec"),
              (std::vector<std::string>{"open", "CODEC_REC_STOP", "CODEC_PLAY_STOP", "close"}));
}

// The end of standard input anywhere leads out through the normal paths to the closing text.
struct EndCase {
    const char *name;
    std::vector<std::string> board;
    // Holds no "#", so the QUIT text has to come from the end of the input.
    std::string input;
    std::string out;
};

class EndOfInput : public testing::TestWithParam<EndCase>
{
};

TEST_P(EndOfInput, EndsCleanly)
{
    const auto &c = GetParam();
    BoardResult run = run_vemo(c.board, {}, c.input);
    EXPECT_EQ(run.result.out, host_line(DEFAULT) + MENU + c.out + QUIT);
    EXPECT_EQ(run.result.status, 0);
    // No camera flow was started by the end of input.
    EXPECT_TRUE(run.trace.of("cmos").empty());
}

// A camera screen is left through its own closing text and then through the camera menu, which
// CCM_LEFT shows once more. The LED row gets a key press on the board, so that its test finishes
// and the input runs out at the acknowledgement.
INSTANTIATE_TEST_SUITE_P(
    Places, EndOfInput,
    testing::Values(
        EndCase{"codec_test", {}, "2", menu_run("CODEC", CODEC_QUIT)},
        EndCase{"camera_menu", {}, "1", menu_run("CCM-(Image)", CCM_LEFT)},
        EndCase{"lcd_screen",
                {},
                "1 1",
                menu_run("CCM-(Image)", CCM_MENU + LCD_SCREEN + LCD_SCREEN_END + CCM_LEFT)},
        EndCase{"pc_screen",
                {},
                "1 2",
                menu_run("CCM-(Image)", CCM_MENU + PC_SCREEN + PC_SCREEN_END + CCM_LEFT)},
        EndCase{"pc_and_lcd_screen",
                {},
                "1 3",
                menu_run("CCM-(Image)", CCM_MENU + BOTH_SCREEN + BOTH_SCREEN_END + CCM_LEFT)},
        EndCase{
            "led_test_acknowledgement", {"--key", "0.5"}, "0", menu_run("LED/DIP_SW", LED_TEXT)}),
    testsupport::RowName{});

} // namespace
