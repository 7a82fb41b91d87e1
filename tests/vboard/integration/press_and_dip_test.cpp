// vboard press and vboard dip: keys and switches for a running board from outside.
#include "vboard_run.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace vboardtest;

TEST_F(VboardRun, PressAndDipReachARunningBoard)
{
    RunOptions o;
    o.env = env();
    testsupport::BackgroundProcess board({VBOARD_BIN, "run", "--trace", trace_path(), "--",
                                          PROBE_BIN, "open:lcd", "ioctl:lcd:KEYPAD_WAIT_KEY",
                                          "ioctl:lcd:DIPSW_READ"},
                                         o);
    ASSERT_TRUE(wait_for([&] { return trace_has(trace_path(), "\"op\":\"open\""); }));
    std::string dir;
    for (const auto &e : std::filesystem::directory_iterator(boards_.path()))
        dir = e.path().string();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ((std::filesystem::status(dir).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
    // dip finds the newest board of the user; press is told which.
    auto dip = testsupport::run_process({VBOARD_BIN, "dip", "0x33"}, o);
    EXPECT_EQ(dip.status, 0) << dip.err;
    auto press = testsupport::run_process({VBOARD_BIN, "press", "9", "--board", dir});
    EXPECT_EQ(press.status, 0) << press.err;
    auto r = board.wait(std::chrono::seconds(15));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open lcd 0\nioctl lcd 0x80027861 0 0009\nioctl lcd 0x80027850 0 3300\n");
    auto t = trace();
    ASSERT_EQ(t.of("board", "dip").size(), 1u);
    EXPECT_EQ(t.of("board", "dip")[0]["value"], 0x33);
    EXPECT_FALSE(dir_has_boards(boards_.path()));
}

TEST_F(VboardRun, PressWithoutABoardSaysSo)
{
    RunOptions o;
    o.env = env();
    o.env.push_back("VBOARD_DIR=");
    auto r = testsupport::run_process({VBOARD_BIN, "press"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no running board"), std::string::npos) << r.err;
}

} // namespace
