// The shim's side of the program: bad argument pointers, errno, files it passes through
// and creates, descriptors the program closes under it, and a run without the preload.
#include "vboard_run.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace vboardtest;

TEST_F(VboardRun, BadArgumentPointersGiveEfaultAndTheDeviceGoesOn)
{
    std::vector<std::string> out;
    ASSERT_NO_FATAL_FAILURE(
        run_lines({"--clock", "virtual"},
                  {"open:lcd", "open:cmos", "badioctl:lcd:DIPSW_READ", "roioctl:lcd:DIPSW_READ",
                   "badioctl:lcd:HUHU_SET_LED", "badioctl:lcd:LCD_DRAW_BITMAP",
                   "badioctl:cmos:CCM_START", "badread:cmos:100", "ioctl:lcd:DIPSW_READ"},
                  9u, out));
    for (std::size_t i = 2; i < 8; ++i)
        EXPECT_NE(out[i].find(" -1 EFAULT"), std::string::npos) << out[i];
    EXPECT_EQ(out[8], "ioctl lcd 0x80027850 0 0000");
    std::size_t efaults = 0;
    for (const auto &j : trace().records)
        efaults += j.value("errno", "") == "EFAULT" ? 1 : 0;
    EXPECT_EQ(efaults, 6u);
}

// A buffer is checked once and then trusted; one unmapped after its first use still gives
// EFAULT where the kernel copies into it or out of it: a frame read through the memory file
// and, with that file closed under the shim, through the socket; ioctls either way.
TEST_F(VboardRun, ABufferUnmappedAfterItsFirstUseGivesEfaultNeverACrash)
{
    std::vector<std::string> out;
    ASSERT_NO_FATAL_FAILURE(
        run_lines({"--clock", "virtual"},
                  {"open:lcd", "open:cmos", "ioctl:cmos:CCM_START", "status:cmos:1000",
                   "goneread:cmos:38400", "closefds", "status:cmos:1000", "goneread:cmos:38400",
                   "goneioctl:lcd:DIPSW_READ", "goneioctl:lcd:HUHU_SET_LED", "status:cmos:1000",
                   "frame:cmos:76800", "ioctl:lcd:DIPSW_READ"},
                  13u, out));
    EXPECT_EQ(out[4], "goneread cmos 38400 -1 EFAULT");
    EXPECT_EQ(out[7], "goneread cmos 38400 -1 EFAULT");
    EXPECT_EQ(out[8], "goneioctl lcd 0 -1 EFAULT");
    EXPECT_EQ(out[9], "goneioctl lcd 0 -1 EFAULT");
    EXPECT_EQ(out[11].rfind("frame cmos 76800 reads=1 failures=0", 0), 0u) << out[11];
    EXPECT_EQ(out[12], "ioctl lcd 0x80027850 0 0000");
    // Data the program sends is checked by the kernel before the board sees it: traced EFAULT.
    const auto leds = trace().of("lcd", "ioctl");
    ASSERT_FALSE(leds.empty());
    EXPECT_EQ(leds[leds.size() - 2].value("errno", ""), "EFAULT") << leds[leds.size() - 2];
}

TEST_F(VboardRun, ShimKeepsErrnoAndPassesOtherFilesThrough)
{
    std::vector<std::string> out;
    ASSERT_NO_FATAL_FAILURE(
        run_lines({},
                  {"open:lcd", "errno:lcd:DIPSW_READ", "passthrough", "open64:cmos", "openat:codec",
                   "close:lcd", "open2:lcd", "readchk:lcd:2", "env"},
                  9u, out));
    EXPECT_EQ(out[1], "errno lcd 0 4321");
    EXPECT_EQ(out[2], "passthrough 1 16 0 0");
    EXPECT_EQ(out[3], "open64 cmos 0");
    EXPECT_EQ(out[4], "openat codec 0");
    EXPECT_EQ(out[6], "open2 lcd 0");
    EXPECT_EQ(out[8], "env bus=1 dir=1 preload=1");
    EXPECT_EQ(trace().of("lcd", "open").size(), 2u);
}

TEST_F(VboardRun, FilesCreatedThroughTheShimGetTheModeAskedFor)
{
    // Each open entry point passes the mode of a created file on to the C library.
    TempDir made;
    auto r = run({}, {"create:" + made.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "create open=600 openat=640 open64=604 openat64=644\n");
}

TEST_F(VboardRun, ShimRecoversWhenTheProgramClosesItsDescriptors)
{
    // The shim's own descriptors (its sleep connection, its probe pipe) are closed under it.
    auto r = run({"--clock", "virtual"},
                 {"open:lcd", "sleep:10", "badioctl:lcd:DIPSW_READ", "closefds", "sleep:20",
                  "badioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open lcd 0\nsleep 0\nbadioctl lcd 0x80027850 -1 EFAULT\nclosefds 1\nsleep 0\n"
                     "badioctl lcd 0x80027850 -1 EFAULT\nioctl lcd 0x80027850 0 0000\n");
    EXPECT_EQ(trace().of("board", "sleep").size(), 2u);
}

TEST_F(VboardRun, NoPreloadStillExportsTheBus)
{
    auto r = run({"--no-preload"}, {"env"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "env bus=1 dir=1 preload=0\n");
}

} // namespace
