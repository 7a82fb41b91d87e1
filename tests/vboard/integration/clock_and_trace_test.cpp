// The board clock and the trace: identical traces on the virtual clock, sleeps on either
// clock, the trace's time format.
#include "vboard_run.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace vboardtest;

TEST_F(VboardRun, VirtualClockGivesIdenticalTraces)
{
    std::vector<std::string> options{"--clock",       "virtual", "--key",        "0.05:2",
                                     "--camera-size", "64x48",   "--read-chunk", "1000"};
    std::vector<std::string> steps{"open:lcd", "open:cmos",
                                   "ioctl:cmos:CCM_START:0000000000007800"};
    for (int i = 0; i < 3; ++i) {
        steps.push_back("status:cmos:100000");
        steps.push_back("frame:cmos:3072");
        steps.push_back("sleep:20000");
        steps.push_back("ioctl:lcd:KEYPAD_PEEK_KEY");
    }
    steps.push_back("sleep:30000000"); // 30 s of board time, no wall time
    auto first = run(options, steps);
    ASSERT_EQ(first.status, 0) << first.err;
    // Both runs trace to the same path, so the first trace has to be read before the second run
    // starts.
    std::string a = testsupport::read_file(trace_path());
    auto second = run(options, steps);
    ASSERT_EQ(second.status, 0) << second.err;
    std::string b = testsupport::read_file(trace_path());
    // Two empty traces would be equal too, and the comparison would then prove nothing.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(first.out, second.out);
    auto t = trace();
    ASSERT_FALSE(t.records.empty());
    // seq counts up from 1 and the board time never goes back.
    for (std::size_t i = 0; i < t.records.size(); ++i) {
        EXPECT_EQ(t.records[i]["seq"], i + 1);
        if (i > 0) {
            EXPECT_GE(t.records[i]["t"].get<double>(), t.records[i - 1]["t"].get<double>());
        }
    }
    auto sleeps = t.of("board", "sleep");
    // Three sleeps come from the loop and one is the long sleep at the end.
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_EQ(sleeps.back()["us"], 30000000);
}

// The time checked is the board time of the ioctl that follows the sleep. The real clock gets
// practically no upper bound, since a busy machine can delay it; the virtual one must stay within
// 10 ms of the 0.3 s.
TEST_F(VboardRun, SleepTakesItsTimeOnTheRealClockOnly)
{
    struct Case {
        const char *clock;
        double at_least;
        double below;
    } cases[] = {{"real", 0.3, 1e9}, {"virtual", 0.3, 0.31}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clock);
        auto r =
            run({"--clock", c.clock}, {"open:lcd", "sleep:300000", "ioctlarg:lcd:LCD_CLEAR:0"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto ioctls = trace().of("lcd", "ioctl");
        ASSERT_EQ(ioctls.size(), 1u);
        EXPECT_GE(ioctls[0]["t"].get<double>(), c.at_least);
        EXPECT_LT(ioctls[0]["t"].get<double>(), c.below);
    }
}

// The open and the ioctl each add 0.0001 s and the sleep adds just its own length: 0.0001 +
// 1.234567 + 0.0001 = 1.234767. The sleep's record carries the time at which it began.
TEST_F(VboardRun, TraceTimeHasSixDecimals)
{
    auto r = run({"--clock", "virtual"}, {"open:lcd", "sleep:1234567", "ioctlarg:lcd:LCD_CLEAR:0"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = testsupport::read_lines(trace_path());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"seq":1,"t":0.000100,"dev":"lcd","op":"open","ret":0})");
    EXPECT_EQ(lines[1], R"({"seq":2,"t":0.000100,"dev":"board","op":"sleep","us":1234567})");
    // 56 characters reach up to the "0x", which leaves the request number out of the comparison.
    EXPECT_EQ(lines[2].substr(0, 56),
              R"({"seq":3,"t":1.234767,"dev":"lcd","op":"ioctl","req":"0x)");
}

} // namespace
