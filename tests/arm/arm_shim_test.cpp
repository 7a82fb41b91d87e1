// The shim's glibc entry points on 32-bit ARM: a probe built against Debian's armel glibc
// with 64-bit time and file offsets and with _FORTIFY_SOURCE reaches the board through
// __ioctl_time64, open64 and the fortified entry points, and gives the same output and trace
// as on the host. glibc's ARM build is for ARMv5TE, so this one runs as an ARM926; the board's
// own C library (musl) has none of these entry points.
#include "arm_env.h"
#include "process_runner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using testsupport::RunOptions;
using testsupport::TempDir;

const std::vector<std::string> STEPS{"open:lcd",
                                     "ioctl:lcd:DIPSW_READ",
                                     "ioctl:lcd:KEYPAD_WAIT_KEY",
                                     "ioctl:lcd:SEVENSEG_SET:010f000010320000",
                                     "badioctl:lcd:DIPSW_READ",
                                     "roioctl:lcd:DIPSW_READ",
                                     "badread:lcd:10",
                                     "errno:lcd:DIPSW_READ",
                                     "open64:cmos",
                                     "ioctl:cmos:CCM_START:0000000000007800",
                                     "status:cmos:1000",
                                     "frame:cmos:5000",
                                     "readchk:cmos:10",
                                     "sleep:1000",
                                     "passthrough",
                                     "open2:codec",
                                     "ioctlarg:codec:CODEC_REC_START:0",
                                     "closefds",
                                     "ioctl:lcd:DIPSW_READ",
                                     "close:lcd"};

const std::vector<std::string> BOARD{"--clock", "virtual",       "--dip",  "0x42",         "--key",
                                     "1:4",     "--camera-size", "100x50", "--read-chunk", "3000"};

class ArmShim : public armtest::ArmTest
{
};

TEST_F(ArmShim, GivesTheSameOutputAndTraceAsTheHost)
{
    TempDir dir;
    RunOptions o;
    o.env = {"TMPDIR=" + dir.path()};

    std::vector<std::string> host{VBOARD_BIN, "run", "--trace", dir.file("host.jsonl")};
    host.insert(host.end(), BOARD.begin(), BOARD.end());
    host.push_back("--");
    host.push_back(PROBE_BIN);
    host.insert(host.end(), STEPS.begin(), STEPS.end());
    auto h = testsupport::run_process(host, o);
    ASSERT_EQ(h.status, 0) << h.err;

    std::vector<std::string> arm{VBOARD_BIN, "run", "--trace", dir.file("arm.jsonl"),
                                 "--no-preload"};
    arm.insert(arm.end(), BOARD.begin(), BOARD.end());
    arm.push_back("--");
    auto qemu = armtest::qemu_for(glibc_);
    arm.insert(arm.end(), qemu.begin(), qemu.end());
    arm.insert(arm.end(), {"-E", "LD_PRELOAD=" + glibc_.get("shim"), glibc_.get("board_probe")});
    arm.insert(arm.end(), STEPS.begin(), STEPS.end());
    auto a = testsupport::run_process(arm, o);
    ASSERT_EQ(a.status, 0) << a.err;

    EXPECT_EQ(a.out, h.out);
    EXPECT_NE(h.out.find("badioctl lcd 0x80027850 -1 EFAULT"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("ioctl lcd 0x80027861 0 0004"), std::string::npos) << h.out;
    std::string host_trace = testsupport::read_file(dir.file("host.jsonl"));
    std::string arm_trace = testsupport::read_file(dir.file("arm.jsonl"));
    EXPECT_FALSE(host_trace.empty());
    EXPECT_TRUE(host_trace == arm_trace) << "host:\n" << host_trace << "\nARM:\n" << arm_trace;
}

} // namespace
