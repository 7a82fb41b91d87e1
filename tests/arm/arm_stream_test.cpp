// The camera-to-PC stream run by the ARM vemo under qemu-arm against a stand-in PC App (on a
// free port, where the board sends the connection to the PC App's port), with and without
// LCD drawing, and with no PC App listening; the host vemo gives the same trace and the same
// frames.
#include "case_name.h"
#include "flow_scenario.h"
#include "tobrin/camera.h"
#include "tobrin/panel.h"

#include <gtest/gtest.h>

namespace
{

using armtest::Build;
using armtest::HOST_IP_ARGS;
using armtest::ioctl;
using armtest::op;
using armtest::Pattern;
using armtest::Scenario;
using testsupport::capture_message;
using testsupport::start_message;
using testsupport::stop_message;

Pattern capture(const char *in)
{
    return ioctl("cmos", CCM_CAPTURE, in);
}

const Scenario SCENARIOS[] = {
    {.name = "PcAndLcd",
     // Command values 2, 7 and 255 all ask for a frame; each is sent and drawn.
     .board_options = {},
     .args = HOST_IP_ARGS,
     .input = "1\n3\n1\n0\n1\n#\n",
     .status = 0,
     .output = {"Image to ...\n PC & LCD\n connect IP :\n127.0.0.1\nSet up : \n a.PC App\n "
                "b.Connect Eth\n\n"
                "1   : Start\nAny : Stop\n",
                "create socket...\nconnect to 127.0.0.1...OK\n", "\nImage to PC...",
                "socket close\n", "\n\nEOF CCM to \n    PC and LCD\n", "\n\nEOF CCM Test\n",
                "\n\n\nQuit Test Prog\n"},
     .trace = {ioctl("lcd", LCD_CURSOR_OFF), op("cmos", "open"), ioctl("cmos", CCM_START),
               capture("0200000000000000"), op("cmos", "read"), ioctl("lcd", LCD_DRAW_BITMAP),
               capture("0700000000000000"), ioctl("lcd", LCD_DRAW_BITMAP),
               capture("ff00000000000000"), ioctl("lcd", LCD_DRAW_BITMAP), ioctl("cmos", CCM_STOP),
               ioctl("cmos", CCM_STOP), op("cmos", "close"), ioctl("lcd", LCD_CURSOR_ON)},
     .counts = {{ioctl("lcd", LCD_DRAW_BITMAP), 3},
                {ioctl("cmos", CCM_CAPTURE), 3},
                {ioctl("cmos", CCM_START), 1},
                {ioctl("cmos", CCM_STOP), 2}},
     .pc_messages = {start_message(), capture_message(), capture_message(7), capture_message(255),
                     stop_message()}},
    {.name = "PcOnly",
     .board_options = {},
     .args = HOST_IP_ARGS,
     .input = "1\n2\n1\n0\n1\n#\n",
     .status = 0,
     .output = {"Image to PC...\n connect IP :\n127.0.0.1\n", "connect to 127.0.0.1...OK\n",
                "\nImage to PC...\nImage to PC...", "socket close\n", "\n\nEOF CCM to PC\n"},
     .trace = {op("cmos", "open"), ioctl("cmos", CCM_START), capture("0200000000000000"),
               op("cmos", "read"), ioctl("cmos", CCM_STOP), op("cmos", "close")},
     .counts = {{ioctl("lcd", LCD_DRAW_BITMAP), 0}, {ioctl("cmos", CCM_CAPTURE), 1}},
     .pc_messages = {start_message(), capture_message(), stop_message()}},
    {.name = "PcSendsAhead",
     // Every message in one piece, while each frame takes a few status polls: every capture
     // gets its frame before the next message is read, and the stop ends the stream cleanly.
     .board_options = {"--camera-status", "1,1,1,1,2"},
     .args = HOST_IP_ARGS,
     .input = "1\n2\n1\n0\n1\n#\n",
     .status = 0,
     .output = {"connect to 127.0.0.1...OK\n", "\nImage to PC...\nImage to PC...", "socket close\n",
                "\n\nEOF CCM to PC\n"},
     .trace = {op("cmos", "open"), ioctl("cmos", CCM_START), capture("0200000000000000"),
               op("cmos", "read"), capture("0200000000000000"), op("cmos", "read"),
               ioctl("cmos", CCM_STOP), ioctl("cmos", CCM_STOP), op("cmos", "close")},
     .counts = {{ioctl("cmos", CCM_CAPTURE), 2}, {ioctl("cmos", CCM_STOP), 2}},
     .pc_messages = {start_message(), capture_message(), capture_message(), stop_message()},
     .pc_sends_ahead = true},
    {.name = "NoPcApp",
     // Nobody listens on the port: the camera is never opened.
     .board_options = {},
     .args = HOST_IP_ARGS,
     .input = "1\n2\n1\n1\n0\n1\n#\n",
     .status = 0,
     .output = {"create socket...\nconnect to 127.0.0.1...Unable to obtain network\n",
                "Socket error\nAny to exit:", "\n\nEOF CCM to PC\n"},
     .trace = {ioctl("lcd", LCD_CURSOR_OFF), ioctl("lcd", LCD_CURSOR_ON)},
     .counts = {{op("cmos", "open"), 0}},
     .pc_messages = {}},
};

class ArmStream : public armtest::ArmTest, public testing::WithParamInterface<Scenario>
{
};

TEST_P(ArmStream, RunsUnderQemu)
{
    armtest::run_scenario(GetParam(), Build::arm, dynamic_);
}

// Catches differences that no row names, because whole traces, frames and standard output are
// compared rather than chosen fragments.
TEST_P(ArmStream, SameTraceAndFramesAsHost)
{
    armtest::expect_arm_as_host(GetParam(), dynamic_);
}

INSTANTIATE_TEST_SUITE_P(Stream, ArmStream, testing::ValuesIn(SCENARIOS), testsupport::RowName{});

} // namespace
