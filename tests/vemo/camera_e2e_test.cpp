// The camera test menu, its screens and the camera-to-LCD viewer on the virtual board.
#include "case_name.h"
#include "vemo_run.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace
{

using namespace vemotest;
using testsupport::PrintTo;

// The whole console of a session that goes menu 1, camera menu 1, then leaves on the end of input.
std::string lcd_session(const std::string &flow)
{
    // The camera menu appears twice because it is shown again after the viewer returns; the end of
    // input then leaves it and the main menu in turn. The flow text sits between the LCD screen
    // and its closing lines, so an empty flow means that the viewer printed nothing.
    return host_line("127.0.0.1") + MENU +
           menu_run("CCM-(Image)",
                    CCM_MENU + LCD_SCREEN + flow + LCD_SCREEN_END + CCM_MENU + CCM_END) +
           QUIT;
}

// Panel commands from the screen's cursor-off to its closing clear.
std::vector<std::string> screen_panel(const BoardResult &run)
{
    // Key polls and bitmap draws are dropped because their number depends on timing and frames;
    // what remains is a fixed sequence that tests can compare whole. Without a cursor-off the
    // result is empty.
    auto all = run.trace.names("lcd");
    std::vector<std::string> r;
    bool in = false;
    for (const auto &n : all) {
        // Set before the filter below, so that the cursor-off itself is part of the result; clears
        // from earlier menus are passed over.
        if (n == "LCD_CURSOR_OFF")
            in = true;
        if (in && n != "KEYPAD_PEEK_KEY" && n != "KEYPAD_TAKE_KEY" && n != "LCD_DRAW_BITMAP")
            r.push_back(n);
        // Tested after the push, so the closing clear is kept as the last entry.
        if (in && n == "LCD_CLEAR")
            break;
    }
    return r;
}

unsigned count(const std::vector<std::string> &names, const std::string &name)
{
    // std::count gives a signed number; the cast lets callers compare it with unsigned values.
    return static_cast<unsigned>(std::count(names.begin(), names.end(), name));
}

TEST(Viewer, StatusThreePausesBetweenPolls)
{
    BoardResult run = run_vemo({"--camera-status", "3", "--key", "0.9"}, {}, "1 1 1");
    EXPECT_EQ(run.result.out, lcd_session(""));
    EXPECT_EQ(run.result.status, 0);
    auto cmos = run.trace.names("cmos");
    // Guards the fixed indexes below, which need an open, a start, a stop and a close.
    ASSERT_GE(cmos.size(), 4u);
    EXPECT_EQ(cmos.front(), "open");
    EXPECT_EQ(cmos[1], "CCM_START");
    EXPECT_EQ(cmos[cmos.size() - 2], "CCM_STOP");
    EXPECT_EQ(cmos.back(), "close");
    EXPECT_EQ(count(cmos, "read"), 0u);
    unsigned polls = count(cmos, "CCM_GET_STATUS");
    unsigned pauses = 0;
    // A sleep of any other length counts as 100, which pushes the sum far past the expected 5.
    for (const auto &e : run.trace.records)
        if (e.value("op", "") == "sleep")
            pauses += e.value("us", -1) == 200000 ? 1 : 100; // no other sleep is expected
    // Polls at about 0, 0.2, ... 1.0 s; the key ends the loop without a last pause.
    EXPECT_EQ(polls, 6u);
    EXPECT_EQ(pauses, polls - 1);
    // The record given to the start: option 0, setting 120, every other byte 0.
    auto start = run.trace.requests("cmos", "CCM_START");
    ASSERT_EQ(start.size(), 1u);
    // Two hex digits a byte: the seventh byte is 78, which is 120.
    EXPECT_EQ(start[0].value("in", ""), "0000000000007800");
    EXPECT_EQ(screen_panel(run),
              (std::vector<std::string>{"LCD_CURSOR_OFF", "LCD_CURSOR_ON", "LCD_CLEAR"}));
}

// The key comes at 0.05 s, well before one 200 ms pause would end, so more than one poll already
// shows that the loop did not wait. The sleep check then covers the whole trace.
TEST(Viewer, OtherStatusesPollBackToBack)
{
    for (const char *status : {"0", "1", "4"}) {
        BoardResult run = run_vemo({"--camera-status", status, "--key", "0.05"}, {}, "1 1 1");
        EXPECT_EQ(run.result.out, lcd_session(""));
        auto cmos = run.trace.names("cmos");
        EXPECT_GT(count(cmos, "CCM_GET_STATUS"), 1u) << status;
        EXPECT_EQ(count(cmos, "read"), 0u) << status;
        for (const auto &e : run.trace.records)
            EXPECT_NE(e.value("op", ""), "sleep") << "status " << status << ": " << e.dump();
    }
}

// The key is tied to the frame count instead of the time, so exactly three frames are expected:
// one full read of 76800 bytes (320 x 240) and one draw for each, then a single stop.
TEST(Viewer, EveryReadyFrameIsReadAndDrawn)
{
    BoardResult run = run_vemo(
        {"--camera-status", "2", "--camera-fps", "0", "--key-after-frames", "3"}, {}, "1 1 1");
    EXPECT_EQ(run.result.out, lcd_session(""));
    auto reads = run.trace.of("cmos", "read");
    ASSERT_EQ(reads.size(), 3u);
    for (const auto &r : reads) {
        EXPECT_EQ(r.value("count", 0), 76800);
        EXPECT_EQ(r.value("ret", 0), 76800);
    }
    EXPECT_EQ(run.trace.requests("lcd", "LCD_DRAW_BITMAP").size(), 3u);
    EXPECT_EQ(run.trace.requests("cmos", "CCM_STOP").size(), 1u);
}

TEST(Viewer, TwoRunsOnTheVirtualClockGiveTheSameTrace)
{
    // CCM_STOP carries the record's address, so this holds only if the addresses repeat too.
    auto once = [] {
        return run_vemo({"--camera-fps", "0", "--key-after-frames", "2"}, {}, "1 1 1");
    };
    BoardResult first = once();
    BoardResult second = once();
    // Without a stop entry in the trace, equal traces would say nothing about the addresses.
    ASSERT_EQ(first.trace.requests("cmos", "CCM_STOP").size(), 1u);
    // Must hold before the loop, which uses the first run's length to index the second.
    ASSERT_EQ(first.trace.records.size(), second.trace.records.size());
    for (size_t k = 0; k < first.trace.records.size(); ++k)
        EXPECT_EQ(first.trace.records[k], second.trace.records[k]) << "trace line " << k + 1;
}

// A read may return less than asked, and the viewer goes on with the remainder: 76800 - 30000 =
// 46800, then 46800 - 30000 = 16800. The fault lets one read through and fails the next one once.
TEST(Viewer, FrameInPiecesAndAFailedRead)
{
    BoardResult run =
        run_vemo({"--camera-status", "2", "--camera-fps", "0", "--key-after-frames", "1",
                  "--read-chunk", "30000", "--fault", "cmos:read:after=1:times=1"},
                 {}, "1 1 1");
    std::vector<std::pair<int, int>> reads; // count asked, result
    for (const auto &r : run.trace.of("cmos", "read"))
        reads.push_back({r.value("count", 0), r.value("ret", 0)});
    // The failed read adds nothing; the next asks for the same remainder.
    EXPECT_EQ(reads, (std::vector<std::pair<int, int>>{
                         {76800, 30000}, {46800, -1}, {46800, 30000}, {16800, 16800}}));
    // Four reads but one draw: the picture is drawn when the frame is complete, not after each
    // piece.
    EXPECT_EQ(run.trace.requests("lcd", "LCD_DRAW_BITMAP").size(), 1u);
}

// A height of 0 makes the frame 0 bytes long, so there is no remainder to wait for. Each ready
// status must still lead to exactly one read, asking for 0 bytes.
TEST(Viewer, FrameSizeZeroReadsOnceWithCountZero)
{
    BoardResult run = run_vemo(
        {"--camera-size", "320x0", "--camera-status", "2", "--camera-fps", "0", "--key", "0.01"},
        {}, "1 1 1");
    EXPECT_EQ(run.result.out, lcd_session(""));
    auto ready = 0u;
    // Digits 14 and 15 are the record's eighth byte, the status. The result is tested first
    // because a failed call may have no output, and substr throws when it starts past the end.
    for (const auto &e : run.trace.requests("cmos", "CCM_GET_STATUS"))
        if (e.value("ret", -1) >= 0 && e.value("out", "").substr(14, 2) == "02")
            ++ready;
    auto reads = run.trace.of("cmos", "read");
    // Without this the loop below would also pass on a trace that has no reads.
    EXPECT_GT(reads.size(), 0u);
    EXPECT_EQ(reads.size(), ready);
    for (const auto &r : reads)
        EXPECT_EQ(r.value("count", -1), 0);
}

// One way for the viewer to fail: the board options that cause it, the message expected inside the
// LCD screen's text, and the exact camera calls in order.
struct FailureCase {
    const char *name;
    std::vector<std::string> board;
    std::string text;
    std::vector<std::string> cmos;
};

class ViewerFailure : public testing::TestWithParam<FailureCase>
{
};

TEST_P(ViewerFailure, ShownAndAcknowledged)
{
    const auto &c = GetParam();
    BoardResult run = run_vemo(c.board, {}, "1 1 1 7");
    // The entry 7 acknowledges the message; the camera menu then meets the end of input.
    EXPECT_EQ(run.result.out, lcd_session(c.text));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.trace.names("cmos"), c.cmos);
    // One cursor-on more than in a run without a failure; the panel is still restored and cleared.
    EXPECT_EQ(screen_panel(run), (std::vector<std::string>{"LCD_CURSOR_OFF", "LCD_CURSOR_ON",
                                                           "LCD_CURSOR_ON", "LCD_CLEAR"}));
}

// When the open fails, no other camera call may follow. After a refused start the viewer still
// sends the stop and closes the device. In the last row 400 x 240 is 96000, more than the 76800 of
// a 320 x 240 frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerFailure,
    testing::Values(
        FailureCase{
            "camera_absent", {"--absent", "cmos"}, "Open ccm error\nAny to exit:", {"open"}},
        FailureCase{"start_refused",
                    {"--fault", "cmos:CCM_START"},
                    "Start CCM error\n Any to exit:",
                    {"open", "CCM_START", "CCM_STOP", "close"}},
        // A frame larger than the frame buffer is refused like a failed start.
        FailureCase{"frame_too_large",
                    {"--camera-size", "400x240"},
                    "Start CCM error\n Any to exit:",
                    {"open", "CCM_START", "CCM_STOP", "close"}}),
    testsupport::RowName{});

// screens_shown is also the number of cursor-on commands expected, one for each screen entered.
struct ScreenCase {
    const char *name;
    std::string input;
    std::string screens; // the camera menu's part of the console
    unsigned screens_shown;
};

class Screens : public testing::TestWithParam<ScreenCase>
{
};

TEST_P(Screens, OnlyChoiceOneStartsTheFlow)
{
    const auto &c = GetParam();
    BoardResult run = run_vemo({}, {}, c.input);
    EXPECT_EQ(run.result.out,
              host_line("127.0.0.1") + MENU + menu_run("CCM-(Image)", c.screens) + QUIT);
    // Not even an open: the camera is left alone until the start prompt gets its 1.
    EXPECT_TRUE(run.trace.of("cmos").empty());
    // The cursor still comes on, and the screen is cleared before its closing lines.
    auto lcd = run.trace.names("lcd");
    EXPECT_EQ(count(lcd, "LCD_CURSOR_ON"), c.screens_shown);
    EXPECT_EQ(count(lcd, "LCD_CURSOR_OFF"), 0u);
}

// In low_bytes, 1 opens the camera test and 258 (256 + 2) the PC screen. There 255 and -1, which
// share the low byte 255, are skipped and 2 stops. Back in the camera menu 256 has low byte 0 and
// leaves, 5 acknowledges and # quits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Screens,
    testing::Values(ScreenCase{"lcd_0", "1 1 0 0 5 #",
                               CCM_MENU + LCD_SCREEN + LCD_SCREEN_END + CCM_MENU + CCM_END, 1},
                    ScreenCase{"pc_15", "1 2 15 0 5 #",
                               CCM_MENU + PC_SCREEN + PC_SCREEN_END + CCM_MENU + CCM_END, 1},
                    ScreenCase{"pc_and_lcd_254", "1 3 254 0 5 #",
                               CCM_MENU + BOTH_SCREEN + BOTH_SCREEN_END + CCM_MENU + CCM_END, 1},
                    // Low bytes: 258 is screen 2, 256 leaves; 255 and -1 are read again.
                    ScreenCase{"low_bytes", "1 258 255 -1 2 256 5 #",
                               CCM_MENU + PC_SCREEN + PC_SCREEN_END + CCM_MENU + CCM_END, 1},
                    ScreenCase{"leave_on_4", "1 4 5 #", CCM_MENU + CCM_END, 0}),
    testsupport::RowName{});

// 257 is 256 + 1, so at the start prompt it counts as 1. The key at 0.01 s ends the viewer again.
TEST(Screens, EntryWithLowByteOneStartsTheFlow)
{
    BoardResult run = run_vemo({"--key", "0.01"}, {}, "1 1 257");
    EXPECT_EQ(run.result.out, lcd_session(""));
    EXPECT_EQ(run.trace.names("cmos").front(), "open");
}

TEST(Screens, PcAddressShownIsTheOneGivenAtStart)
{
    BoardResult run = run_vemo({}, {"-i", "10.1.2.3"}, "1 2 0 0 5 #");
    // Built here because the address given with -i must appear in the screen as well as in the
    // first line of the console.
    std::string screen = "Image to PC...\n" + address_block("10.1.2.3") + START_PROMPT;
    EXPECT_EQ(run.result.out,
              host_line("10.1.2.3") + MENU +
                  menu_run("CCM-(Image)", CCM_MENU + screen + PC_SCREEN_END + CCM_MENU + CCM_END) +
                  QUIT);
}

} // namespace
