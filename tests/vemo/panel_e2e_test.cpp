// The LED and DIP-switch test and the codec test on the virtual board, judged by the
// commands the panel and the codec received.
#include "case_name.h"
#include "vemo_run.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace
{

using namespace vemotest;
using testsupport::PrintTo;

// Builds the hex text expected for a SEVENSEG_SET record: 01, the digit mask, two zero bytes, then
// the value with its low byte first. For mask 15 and value 0x3210 it gives 010f000010320000.
std::string sevenseg(unsigned mask, unsigned value)
{
    // Eight bytes as sixteen hex characters, plus the terminating null.
    char s[17];
    // The masks keep each field at two characters, so the text has a fixed length; the last shift
    // leaves only the top byte of a 32-bit value and needs none.
    std::snprintf(s, sizeof s, "01%02x0000%02x%02x%02x%02x", mask & 0xffu, value & 0xffu,
                  (value >> 8) & 0xffu, (value >> 16) & 0xffu, value >> 24);
    return s;
}

// One pass of the test as the panel sees it.
struct Pass {
    std::vector<std::string> leds;   // the eight LED words
    std::vector<std::string> digits; // the four digit records
};

// Splits the LED test's panel commands into its passes; checks the opening on the way.
std::vector<Pass> led_passes(const BoardResult &run)
{
    // The checks in here are EXPECTs because a function that returns a value cannot use ASSERT; a
    // caller notices a broken trace by the number of passes.
    std::vector<Pass> passes;
    auto ioctls = run.trace.of("lcd", "ioctl");
    size_t i = 0;
    while (i < ioctls.size() && ioctls[i].value("name", "") != "LEDTEST_BEGIN")
        ++i;
    EXPECT_LT(i, ioctls.size()) << "no LEDTEST_BEGIN";
    // The opening takes four commands, from i to i + 3. With fewer left, the indexing below would
    // run past the end, so the empty list goes back instead.
    if (i + 3 >= ioctls.size())
        return passes;
    EXPECT_EQ(ioctls[i + 1].value("name", ""), "KEYPAD_CLEAR");
    EXPECT_EQ(ioctls[i + 2].value("name", ""), "SEVENSEG_SET");
    EXPECT_EQ(ioctls[i + 2].value("in", ""), sevenseg(15, 0x3210));
    EXPECT_EQ(ioctls[i + 3].value("name", ""), "LCD_CLEAR");
    for (i += 4; i < ioctls.size(); ++i) {
        std::string name = ioctls[i].value("name", "");
        if (name == "LEDTEST_END")
            break;
        // The switch read opens a pass, so the last key check, which ends the test before another
        // read, adds none. A refused read is traced too and still counts. LED and digit commands
        // before the first read belong to no pass and are skipped.
        if (name == "DIPSW_READ")
            passes.emplace_back();
        else if (name == "HUHU_SET_LED" && !passes.empty())
            passes.back().leds.push_back(ioctls[i].value("in", ""));
        else if (name == "SEVENSEG_SET" && !passes.empty())
            passes.back().digits.push_back(ioctls[i].value("in", ""));
    }
    EXPECT_LT(i, ioctls.size()) << "no LEDTEST_END";
    return passes;
}

// The console text does not depend on how many passes ran, so tests with different key times share
// it.
const std::string LED_SESSION =
    host_line("127.0.0.1") + MENU + menu_run("LED/DIP_SW", LED_TEXT) + QUIT;

TEST(LedTest, DigitsCountAndTheLedBankStepsAcrossTheSwitches)
{
    BoardResult run = run_vemo({"--key", "2.5", "--dip", "0xFF"}, {}, "0 5 #");
    EXPECT_EQ(run.result.out, LED_SESSION);
    EXPECT_EQ(run.result.status, 0);
    auto passes = led_passes(run);
    // A key at 2.5 s is seen at the start of the fourth pass: three passes ran.
    ASSERT_EQ(passes.size(), 3u);
    for (unsigned k = 0; k < passes.size(); ++k) {
        // Step j shows the switch byte with bit j cleared, here 0xFF: fe, fd, fb and so on. The
        // words are hex bytes with the low byte first.
        EXPECT_EQ(passes[k].leds, (std::vector<std::string>{"fe00", "fd00", "fb00", "f700", "ef00",
                                                            "df00", "bf00", "7f00"}))
            << "pass " << k;
        std::vector<std::string> digits;
        // Digit n has mask 1 << n and shows n + k in pass k: 0 1 2 3 in pass 0, then 2 3 4 5 in
        // pass 2.
        for (unsigned n = 0; n < 4; ++n)
            digits.push_back(sevenseg(1u << n, (n + k) % 10));
        EXPECT_EQ(passes[k].digits, digits) << "pass " << k;
    }
    // Each pass sleeps eight times 125 ms.
    unsigned short_sleeps = 0;
    for (const auto &s : run.trace.records)
        if (s.value("op", "") == "sleep" && s.value("us", -1) == 125000)
            ++short_sleeps;
    // Three passes of eight sleeps; the pass that sees the key adds none.
    EXPECT_EQ(short_sleeps, 24u);
}

// One switch setting, given as board options, and the eight LED words that every pass must then
// show.
struct DipCase {
    const char *name;
    std::vector<std::string> board;
    std::vector<std::string> leds;
};

class LedSteps : public testing::TestWithParam<DipCase>
{
};

TEST_P(LedSteps, FollowTheSwitchByte)
{
    const auto &c = GetParam();
    std::vector<std::string> board = c.board;
    // The key at 1.5 s is seen at the start of the third pass, at 2 s, which leaves two passes to
    // compare.
    board.insert(board.end(), {"--key", "1.5"});
    BoardResult run = run_vemo(board, {}, "0 5 #");
    EXPECT_EQ(run.result.status, 0);
    auto passes = led_passes(run);
    ASSERT_EQ(passes.size(), 2u);
    for (const auto &p : passes)
        EXPECT_EQ(p.leds, c.leds);
}

// In the pattern row only bits 0, 2, 5 and 7 of 0xA5 are set, so only those steps change the byte:
// a4, a1, 85 and 25. The other four steps show a5 unchanged.
INSTANTIATE_TEST_SUITE_P(
    Switches, LedSteps,
    testing::Values(DipCase{"all_on",
                            {"--dip", "0xFF"},
                            {"fe00", "fd00", "fb00", "f700", "ef00", "df00", "bf00", "7f00"}},
                    DipCase{"all_off",
                            {"--dip", "0x00"},
                            {"0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000"}},
                    DipCase{"pattern",
                            {"--dip", "0xA5"},
                            {"a400", "a500", "a100", "a500", "a500", "8500", "a500", "2500"}},
                    // A refused switch read stores 0, whatever the switches show.
                    DipCase{"refused_read",
                            {"--dip", "0xFF", "--fault", "lcd:DIPSW_READ"},
                            {"0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000"}}),
    testsupport::RowName{});

TEST(LedTest, KeyBeforeTheTestIsDiscarded)
{
    // The key at 0 s comes before the menu's entry is read; only the key at 1.5 s ends it.
    BoardResult run = run_vemo({"--key", "0", "--key", "1.5"}, {}, "0 5 #");
    EXPECT_EQ(run.result.out, LED_SESSION);
    // Had the early key survived the opening's KEYPAD_CLEAR, the test would have ended before its
    // first pass.
    EXPECT_EQ(led_passes(run).size(), 2u);
}

TEST(LedTest, CountersWrapAt256)
{
    // Passes start at 0 s to 257 s, one each second, so the key at 257.5 s leaves 258 of them.
    BoardResult run = run_vemo({"--key", "257.5"}, {}, "0 5 #", std::chrono::milliseconds{60000});
    auto passes = led_passes(run);
    ASSERT_EQ(passes.size(), 258u);
    // Passes 9 and 10 cover the step from 9 to 0 in decimal; the others surround the wrap, which
    // each digit reaches at its own pass because digit n runs n ahead.
    for (unsigned k : {9u, 10u, 254u, 255u, 256u, 257u})
        for (unsigned n = 0; n < 4; ++n)
            EXPECT_EQ(passes[k].digits[n], sevenseg(1u << n, ((n + k) % 256) % 10))
                << "pass " << k << " digit " << n;
    // Digit 0 steps from 5 to 0 at the wrap.
    EXPECT_EQ(passes[255].digits[0], sevenseg(1, 5));
    // Without the wrap, 256 % 10 would show 6 here.
    EXPECT_EQ(passes[256].digits[0], sevenseg(1, 0));
}

TEST(CodecTest, ChoicesSendTheirCommandsInOrder)
{
    // After the menu's 2, the choices 4, 254, -1 and 9 neither echo nor send a command, while 257
    // acts as 1, its low byte. Then 0 leaves, 5 acknowledges and # quits.
    BoardResult run = run_vemo({}, {}, "2 1 1 2 3 4 254 -1 9 257 0 5 #");
    std::string body = CODEC_MENU +
                       " Start Recording \n Start Recording \n Start Playing \n Stop Rec/Play \n" +
                       " Start Recording \n" + CODEC_END;
    EXPECT_EQ(run.result.out, host_line("127.0.0.1") + MENU + menu_run("CODEC", body) + QUIT);
    EXPECT_EQ(
        run.trace.names("codec"),
        (std::vector<std::string>{"open", "CODEC_REC_START", "CODEC_REC_START", "CODEC_PLAY_START",
                                  "CODEC_REC_STOP", "CODEC_PLAY_STOP", "CODEC_REC_START",
                                  "CODEC_REC_STOP", "CODEC_PLAY_STOP", "close"}));
    // The commands carry no data; the argument passed is 0 every time.
    for (const auto &e : run.trace.of("codec", "ioctl"))
        EXPECT_EQ(e.value("arg", -1), 0) << e.dump();
}

TEST(CodecTest, QuitAtOnceStillStopsBoth)
{
    // The low byte of 256 is 0, so it leaves the test; both stop commands are sent although
    // nothing was started.
    BoardResult run = run_vemo({}, {}, "2 256 5 #");
    EXPECT_EQ(run.result.out,
              host_line("127.0.0.1") + MENU + menu_run("CODEC", CODEC_MENU + CODEC_END) + QUIT);
    EXPECT_EQ(run.trace.names("codec"),
              (std::vector<std::string>{"open", "CODEC_REC_STOP", "CODEC_PLAY_STOP", "close"}));
}

TEST(CodecTest, AbsentDevice)
{
    // After the failed open no choice is read, so the 5 goes straight to the acknowledgement.
    BoardResult run = run_vemo({"--absent", "codec"}, {}, "2 5 #");
    EXPECT_EQ(run.result.out, host_line("127.0.0.1") + MENU +
                                  menu_run("CODEC", CODEC_MENU + "open /dev/codec error\n") + QUIT);
    EXPECT_EQ(run.result.status, 0);
    // A failed open leaves nothing to stop or close.
    EXPECT_EQ(run.trace.names("codec"), (std::vector<std::string>{"open"}));
}

} // namespace
