// The board program's flows without a network, run by the ARM vemo under qemu-arm on the
// native virtual board (menu, LED test, codec test, viewer), and the same trace from the
// host vemo and the ARM vemo for each of them under the virtual clock.
#include "case_name.h"
#include "flow_scenario.h"
#include "hex.h"
#include "tobrin/camera.h"
#include "tobrin/codec.h"
#include "tobrin/panel.h"

#include <gtest/gtest.h>

namespace
{

using armtest::Build;
using armtest::HOST_IP_ARGS;
using armtest::ioctl;
using armtest::op;
using armtest::Scenario;
using testsupport::request_hex;

// Drives the board program through scripted sessions, one table row each, holding the board
// options, the typed input and what must come out of the run. Every row is used twice: once to
// check the ARM program against the row's own expectations, once to compare its trace with the
// host program's. Both uses rely on the fixture having loaded the dynamic build first. The trace
// comparison depends on masking a value that differs between the two programs, and a separate test
// at the end checks that masking on fixed text.
const std::string MENU = "Test Prog V1.0\n\n 0:LED/DIP_SW\n 1:CCM-(Image)\n 2:CODEC\n\n"
                         "Quit Test '#'\nInput Test Num:";
// The Viewer row expects this text twice: on entering the camera test and again after the viewer
// has returned to it.
const std::string CCM_MENU =
    "CCM Test....\n 1 : to LCD\n 2 : ETH to PC\n 3 : PC and LCD\nAny : Stop\n";

// Trace and output list chosen pieces, while counts pin totals. In LedTest the trace names eight
// HUHU_SET_LED values, fe to 7f, a single zero bit moving from bit 0 to bit 7; three passes of
// eight make the count 24. In CodecTest the two starts and two pairs of stops make 6. A count of
// 0, as in ViewerStartRefused, demands that the call is absent: no status query or drawing after a
// refused start. That row's input has one more "1" than Viewer's, to answer "Any to exit:". MENU
// and CCM_MENU must stay defined above the table, which copies them during initialization.
const Scenario SCENARIOS[] = {
    {.name = "Menu",
     // 3 and 255 are ignored without a word; '#' quits.
     .board_options = {},
     .args = HOST_IP_ARGS,
     .input = "3\n255\n#\n",
     .status = 0,
     .output = {"\nHostIP = 127.0.0.1\n", MENU, "\n\n\nQuit Test Prog\n"},
     .trace = {op("lcd", "open"), ioctl("lcd", LCD_CLEAR), op("lcd", "close")},
     .counts = {{ioctl("lcd", LCD_CLEAR), 1}, {op("lcd", "open"), 1}},
     .pc_messages = {}},
    {.name = "LedTest",
     // Passes at 0, 1 and 2 s; the key at 2.5 s ends the test at the start of the fourth.
     .board_options = {"--dip", "0xff", "--key", "2.5"},
     .args = HOST_IP_ARGS,
     .input = "0\n1\n#\n",
     .status = 0,
     .output =
         {MENU, "Testing LED/DIP_SW",
          "LED/DIP_SW test\n\nThe 7SEG inc\n1111 per sec\n\n"
          "Change DIP_SW  \nand see the    \nchange on the  \nHUHU LED\n\nAny Key to stop\n\n",
          "\nAny Key To Ret:", MENU, "\n\n\nQuit Test Prog\n"},
     .trace = {ioctl("lcd", LEDTEST_BEGIN), ioctl("lcd", KEYPAD_CLEAR),
               ioctl("lcd", SEVENSEG_SET, "010f000010320000"), ioctl("lcd", DIPSW_READ),
               ioctl("lcd", HUHU_SET_LED, "fe00"), ioctl("lcd", HUHU_SET_LED, "fd00"),
               ioctl("lcd", HUHU_SET_LED, "fb00"), ioctl("lcd", HUHU_SET_LED, "f700"),
               ioctl("lcd", HUHU_SET_LED, "ef00"), ioctl("lcd", HUHU_SET_LED, "df00"),
               ioctl("lcd", HUHU_SET_LED, "bf00"), ioctl("lcd", HUHU_SET_LED, "7f00"),
               ioctl("lcd", SEVENSEG_SET, "0101000000000000"),
               ioctl("lcd", SEVENSEG_SET, "0108000005000000"), ioctl("lcd", LEDTEST_END)},
     .counts = {{ioctl("lcd", HUHU_SET_LED), 24},
                {ioctl("lcd", SEVENSEG_SET), 13},
                {ioctl("lcd", LEDTEST_END), 1}},
     .pc_messages = {}},
    {.name = "CodecTest",
     .board_options = {},
     .args = HOST_IP_ARGS,
     .input = "2\n1\n2\n3\n0\n1\n#\n",
     .status = 0,
     .output = {"Testing CODEC",
                "CODEC Test...\n\n 0:Quit\n 1:Record Start\n 2:Play Start\n"
                " 3:Record/Play\n     Stop\n",
                " Start Recording \n", " Start Playing \n", " Stop Rec/Play \n",
                "\n\nEOF CODEC Test\n", "\nAny Key To Ret:", "\n\n\nQuit Test Prog\n"},
     .trace = {op("codec", "open"), ioctl("codec", CODEC_REC_START),
               ioctl("codec", CODEC_PLAY_START), ioctl("codec", CODEC_REC_STOP),
               ioctl("codec", CODEC_PLAY_STOP), ioctl("codec", CODEC_REC_STOP),
               ioctl("codec", CODEC_PLAY_STOP), op("codec", "close")},
     .counts = {{op("codec", "ioctl"), 6}},
     .pc_messages = {}},
    {.name = "Viewer",
     // Three frames on the LCD, then the key that comes with the third ends the viewer.
     .board_options = {"--key-after-frames", "3"},
     .args = HOST_IP_ARGS,
     .input = "1\n1\n1\n0\n1\n#\n",
     .status = 0,
     .output = {"Testing CCM-(Image)", CCM_MENU, "Image to LCD...\n1   : Start\nAny : Stop\n",
                "\n\nEOF CCM to LCD\n", CCM_MENU, "\n\nEOF CCM Test\n", "\nAny Key To Ret:"},
     .trace = {ioctl("lcd", LCD_CURSOR_OFF), op("cmos", "open"),
               ioctl("cmos", CCM_START, "0000000000007800"), ioctl("cmos", CCM_GET_STATUS),
               op("cmos", "read"), ioctl("lcd", LCD_DRAW_BITMAP), ioctl("cmos", CCM_STOP),
               op("cmos", "close"), ioctl("lcd", LCD_CURSOR_ON)},
     .counts = {{ioctl("lcd", LCD_DRAW_BITMAP), 3}, {ioctl("cmos", CCM_STOP), 1}},
     .pc_messages = {}},
    {.name = "ViewerStartRefused",
     .board_options = {"--fault", "cmos:CCM_START:errno=EIO"},
     .args = HOST_IP_ARGS,
     .input = "1\n1\n1\n1\n0\n1\n#\n",
     .status = 0,
     .output = {"Image to LCD...\n", "Start CCM error\n Any to exit:", "\n\nEOF CCM to LCD\n",
                "\n\nEOF CCM Test\n"},
     .trace = {{{"dev", "cmos"}, {"req", request_hex(CCM_START)}, {"ret", "-1"}, {"errno", "EIO"}},
               ioctl("cmos", CCM_STOP),
               op("cmos", "close")},
     .counts = {{ioctl("lcd", LCD_DRAW_BITMAP), 0}, {ioctl("cmos", CCM_GET_STATUS), 0}},
     .pc_messages = {}},
};

// ArmTest supplies the set-up and the builds, WithParamInterface the row. With five rows and two
// TEST_P bodies this makes ten tests, each with a fresh fixture.
class ArmFlow : public armtest::ArmTest, public testing::WithParamInterface<Scenario>
{
};

// Judges the ARM program by the literals in the row, so a wrong result shows here even if the host
// program shares it.
TEST_P(ArmFlow, RunsUnderQemu)
{
    armtest::run_scenario(GetParam(), Build::arm, dynamic_);
}

// Takes the host program as the reference, so it can reveal a difference in calls that the row
// does not mention.
TEST_P(ArmFlow, SameTraceAsHost)
{
    armtest::expect_arm_as_host(GetParam(), dynamic_);
}

// A new row in SCENARIOS joins both tests without a change here, but googletest needs the
// generated names to be unique.
INSTANTIATE_TEST_SUITE_P(Flows, ArmFlow, testing::ValuesIn(SCENARIOS), testsupport::RowName{});

} // namespace

namespace
{

// A plain TEST without the ARM fixture, so it also runs on machines where the ARM tools are
// missing.
TEST(ComparableTrace, MasksOnlyTheStopAddress)
{
    // The first argument, 140731913792816, does not fit in 32 bits, so a 32-bit ARM process could
    // not have the same address. The second record carries an ordinary number, 7, which must
    // survive.
    const std::string trace =
        "{\"seq\":1,\"t\":0.1,\"dev\":\"cmos\",\"op\":\"ioctl\",\"req\":\"0x00006e01\",\"name\":"
        "\"CCM_STOP\",\"arg\":140731913792816,\"ret\":0}\n"
        "{\"seq\":2,\"t\":0.1,\"dev\":\"lcd\",\"op\":\"ioctl\",\"req\":\"0x00007800\",\"name\":"
        "\"LCD_CLEAR\",\"arg\":7,\"ret\":0}\n";
    // The masked number becomes a quoted string, so each record stays valid JSON.
    const std::string expected =
        "{\"seq\":1,\"t\":0.1,\"dev\":\"cmos\",\"op\":\"ioctl\",\"req\":\"0x00006e01\",\"name\":"
        "\"CCM_STOP\",\"arg\":\"address\",\"ret\":0}\n"
        "{\"seq\":2,\"t\":0.1,\"dev\":\"lcd\",\"op\":\"ioctl\",\"req\":\"0x00007800\",\"name\":"
        "\"LCD_CLEAR\",\"arg\":7,\"ret\":0}\n";
    // Comparing the whole text also proves that field order, times and line ends are left as they
    // were.
    EXPECT_EQ(armtest::comparable_trace(trace), expected);
}

} // namespace
