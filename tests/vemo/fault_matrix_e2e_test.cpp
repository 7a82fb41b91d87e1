// Every device operation of vemo's tests failing with EIO, EINVAL, EBUSY, EINTR or EAGAIN,
// always, once, or from the third time on, while an operator tours every test on the virtual
// clock: the LED test, the codec test (record, play, stop, leave), the camera viewer and both
// PC screens (left without starting; the stream's own rows hold the PC port), then quits.
// Each run must end within its board time, leave no device open, exit with vemo's status
// and show no sanitizer report.
#include "case_name.h"
#include "fault_tour.h"

#include <gtest/gtest.h>

namespace
{

using namespace vemotest;

const std::string BOARD_TIMEOUT = "6";

// The LED test takes the key at 1.5 s at the start of its next pass (2 s; 3 s when a key poll
// or take failed once). The viewer ends after its third whole frame, or, when frames cannot
// be had, on the key at 4 s, which a tour that ran well never reaches.
const std::vector<std::string> BOARD{"--board-timeout",    BOARD_TIMEOUT, "--key", "1.5",
                                     "--key-after-frames", "3",           "--key", "4"};

const TourPlan TOUR{{"0", "2", "1"}, {"1", "2", "3"}, false};

constexpr Ending QUIT_RUN = Ending::quit;
constexpr Ending BOUND = Ending::bound;
constexpr Ending NO_PANEL = Ending::no_panel;

const std::vector<TourOperation> OPERATIONS{
    // The menu opens the panel once: failing that, vemo ends at once (255).
    {"lcd", "open", NO_PANEL, NO_PANEL, QUIT_RUN},
    {"lcd", "close"},
    {"lcd", "LCD_CLEAR"},
    {"lcd", "LCD_CURSOR_ON"},
    {"lcd", "LCD_CURSOR_OFF"},
    {"lcd", "LCD_DRAW_BITMAP"},
    {"lcd", "LEDTEST_BEGIN"},
    {"lcd", "LEDTEST_END"},
    {"lcd", "SEVENSEG_SET"},
    {"lcd", "HUHU_SET_LED"},
    {"lcd", "DIPSW_READ"},
    {"lcd", "KEYPAD_CLEAR"},
    {"lcd", "KEYPAD_PEEK_KEY", BOUND, QUIT_RUN, BOUND,
     "every key poll fails from then on, so no key can end the LED test"},
    {"lcd", "KEYPAD_TAKE_KEY", BOUND, QUIT_RUN, QUIT_RUN,
     "the waiting key is never taken, so the LED test never sees one"},
    {"cmos", "open"},
    {"cmos", "CCM_START"},
    {"cmos", "CCM_GET_STATUS"},
    {"cmos", "read"},
    {"cmos", "CCM_STOP"},
    {"cmos", "close"},
    {"codec", "open"},
    {"codec", "CODEC_REC_START"},
    {"codec", "CODEC_PLAY_START"},
    {"codec", "CODEC_REC_STOP"},
    {"codec", "CODEC_PLAY_STOP"},
    {"codec", "close"},
};

bool shows(const std::string &out, const std::string &text)
{
    return out.find(text) != std::string::npos;
}

class FaultTour : public testing::TestWithParam<FaultRow>
{
};

TEST_P(FaultTour, EndsCleanly)
{
    const FaultRow &row = GetParam();
    std::vector<std::string> options = BOARD;
    options.insert(options.end(), {"--fault", row.rule});
    BackgroundBoard board(vemo_command(options, {}, ""));
    const std::string answers = walk_tour(board, TOUR);
    BoardResult run = board.finish();
    SCOPED_TRACE("rule " + row.rule + ", answers " + answers);

    expect_clean_end(run, row, BOARD_TIMEOUT);
    if (row.ending != Ending::quit)
        return;
    // The tour went through every test, however the fault changed it.
    const std::string &out = run.result.out;
    EXPECT_TRUE(shows(out, "Testing LED/DIP_SW" + LED_TEXT + ACK)) << out;
    EXPECT_TRUE(shows(out, CODEC_END + ACK) || shows(out, "open /dev/codec error\n" + ACK)) << out;
    for (const auto &screen_end : {LCD_SCREEN_END, PC_SCREEN_END, BOTH_SCREEN_END})
        EXPECT_TRUE(shows(out, screen_end + CCM_MENU)) << out;
    EXPECT_TRUE(shows(out, CCM_END + ACK)) << out;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTour, testing::ValuesIn(fault_rows(OPERATIONS)),
                         testsupport::RowName{});

} // namespace
