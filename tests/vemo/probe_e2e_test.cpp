// The records the panel library hands to the panel device, read from the board's trace:
// fields as laid out, unset bytes zero, text cut to fit.
#include "board_run.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace
{

using namespace vemotest;

testsupport::RunResult run_probe(const std::vector<std::string> &board, BoardRun &run)
{
    testsupport::TempDir dir;
    std::string trace = dir.file("trace.jsonl");
    std::vector<std::string> argv{vboard_path(), "run", "--clock", "virtual", "--trace", trace};
    argv.insert(argv.end(), board.begin(), board.end());
    argv.push_back("--");
    argv.push_back(VEMO_PROBE_BIN);
    testsupport::RunOptions o;
    o.timeout = std::chrono::milliseconds{20000};
#if VEMO_SANITIZED
    o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
    run.result = testsupport::run_process(argv, o);
    BoardRun parsed;
    for (const auto &line : testsupport::read_lines(trace))
        if (!line.empty())
            run.trace.push_back(Json::parse(line));
    return run.result;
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
    BoardRun run;
    run_probe({"--key", "0:12", "--key", "0.5:5", "--dip", "0x5A"}, run);
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.out, "key 1 000c\nwait 1 0005\ndip 1 5a\n");

    auto text = run.requests("lcd", "LCD_PUT_TEXT");
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0].value("in", ""), text_record("", 0));
    EXPECT_EQ(text[1].value("in", ""), text_record("Hi", 2));
    // 699 characters are cut to 511 and their NUL.
    EXPECT_EQ(text[2].value("in", ""), text_record("a" + std::string(510, 'x'), 511));

    auto digits = run.requests("lcd", "SEVENSEG_SET");
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_EQ(digits[0].value("in", ""), "010f000010320000");
    EXPECT_EQ(digits[1].value("in", ""), "0104000007000000");

    auto leds = run.requests("lcd", "HUHU_SET_LED");
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_EQ(leds[0].value("in", ""), "a500");

    auto names = run.names("lcd");
    auto on = std::find(names.begin(), names.end(), "LCD_CURSOR_ON");
    ASSERT_NE(on, names.end()) << "flag 5 switches the cursor on";
    EXPECT_EQ(*(on + 1), "LCD_CURSOR_OFF");
    for (const auto &name : {"LCD_CURSOR_ON", "LCD_CURSOR_OFF"})
        for (const auto &e : run.requests("lcd", name))
            EXPECT_EQ(e.value("arg", -1), 0);
}

TEST(PanelRecords, RefusedCommandsAnswerZero)
{
    BoardRun run;
    run_probe({"--key", "0:12", "--key", "0.5:5", "--dip", "0x5A", "--fault", "lcd:DIPSW_READ",
               "--fault", "lcd:KEYPAD_TAKE_KEY:times=1"},
              run);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    // The key poll's second step failed: the word keeps the first step's value, unshifted,
    // and the key stays for the wait that follows.
    // The refused switch read stores 0.
    EXPECT_EQ(run.result.out, "key 0 0c00\nwait 1 000c\ndip 0 00\n");
}

} // namespace
