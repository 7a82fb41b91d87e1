// The records the panel library hands to the panel device, read from the board's trace:
// fields as laid out, unset bytes zero, text cut to fit.
#include "vemo_run.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace
{

using namespace vemotest;

// The panel probe on a board with these options.
BoardResult run_probe(const std::vector<std::string> &board)
{
    return testsupport::run_on_board(
        {board, {VEMO_PROBE_BIN}, "", std::chrono::milliseconds{20000}});
}

std::string text_record(const std::string &text, unsigned length)
{
    std::vector<uint8_t> r(524, 0);
    std::copy(text.begin(), text.end(), r.begin());
    r[512] = static_cast<uint8_t>(length & 0xff);
    r[513] = static_cast<uint8_t>(length >> 8);
    return hex(r);
}

TEST(PanelRecords, AsTheDeviceReceivesThem)
{
    BoardResult run = run_probe({"--key", "0:12", "--key", "0.5:5", "--dip", "0x5A"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.out, "key 1 000c\nwait 1 0005\ndip 1 5a\n");

    auto text = run.trace.requests("lcd", "LCD_PUT_TEXT");
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0].value("in", ""), text_record("", 0));
    EXPECT_EQ(text[1].value("in", ""), text_record("Hi", 2));
    // 699 characters are cut to 511 and their NUL.
    EXPECT_EQ(text[2].value("in", ""), text_record("a" + std::string(510, 'x'), 511));

    auto digits = run.trace.requests("lcd", "SEVENSEG_SET");
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_EQ(digits[0].value("in", ""), "010f000010320000");
    EXPECT_EQ(digits[1].value("in", ""), "0104000007000000");

    auto leds = run.trace.requests("lcd", "HUHU_SET_LED");
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_EQ(leds[0].value("in", ""), "a500");

    auto names = run.trace.names("lcd");
    auto on = std::find(names.begin(), names.end(), "LCD_CURSOR_ON");
    ASSERT_NE(on, names.end()) << "flag 5 switches the cursor on";
    EXPECT_EQ(*(on + 1), "LCD_CURSOR_OFF");
    for (const auto &name : {"LCD_CURSOR_ON", "LCD_CURSOR_OFF"})
        for (const auto &e : run.trace.requests("lcd", name))
            EXPECT_EQ(e.value("arg", -1), 0);
}

TEST(PanelRecords, RefusedCommandsAnswerZero)
{
    BoardResult run = run_probe({"--key", "0:12", "--key", "0.5:5", "--dip", "0x5A", "--fault",
                                 "lcd:DIPSW_READ", "--fault", "lcd:KEYPAD_TAKE_KEY:times=1"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    // The key poll's second step failed: the word keeps the first step's value, unshifted,
    // and the key stays for the wait that follows.
    // The refused switch read stores 0.
    EXPECT_EQ(run.result.out, "key 0 0c00\nwait 1 000c\ndip 0 00\n");
}

} // namespace
