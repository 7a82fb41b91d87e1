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
    std::vector<std::string> steps = viewer_steps(3, 100000, 3072, {"sleep:20000"});
    steps.push_back("sleep:30000000"); // 30 s of board time, no wall time
    auto first = run(options, steps);
    ASSERT_EQ(first.status, 0) << first.err;
    std::string a = testsupport::read_file(trace_path());
    auto second = run(options, steps);
    ASSERT_EQ(second.status, 0) << second.err;
    std::string b = testsupport::read_file(trace_path());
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

namespace
{

using namespace vboardtest;

// A program that polls: keys one after the other, then rounds of a switch read and a sleep,
// then a camera whose status is asked for until it has a frame.
std::vector<std::string> polling_steps()
{
    std::vector<std::string> steps{"open:lcd"};
    for (int i = 0; i < 20; ++i)
        steps.push_back("ioctl:lcd:KEYPAD_PEEK_KEY");
    for (int i = 0; i < 10; ++i) {
        steps.push_back("ioctl:lcd:DIPSW_READ");
        steps.push_back("sleep:1000");
    }
    steps.insert(steps.end(), {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800",
                               "status:cmos:100000", "ioctl:lcd:KEYPAD_PEEK_KEY", "close:lcd"});
    return steps;
}

// A record without its place and the fields a collapsed line adds.
Json operation_of(Json record)
{
    for (const char *key : {"seq", "t", "repeat", "last_seq", "last_t", "cycle"})
        record.erase(key);
    return record;
}

TEST_F(VboardRun, ACollapsedTraceHoldsEveryOperationOfThePlainOne)
{
    const std::vector<std::string> options{"--clock", "virtual", "--camera-fps", "10"};
    ASSERT_EQ(run(options, polling_steps()).status, 0);
    const Trace plain = trace();
    std::vector<std::string> collapsing = options;
    collapsing.push_back("--trace-collapse");
    ASSERT_EQ(run(collapsing, polling_steps()).status, 0);
    const Trace collapsed = trace();
    ASSERT_LT(collapsed.records.size() * 4, plain.records.size()) << collapsed.text;

    // Each collapsed line stands for "repeat" operations, a cycle of "cycle" lines for its
    // lines in turn; spelled out again, they are the plain trace, place for place.
    std::vector<Json> spelled;
    const auto &c = collapsed.records;
    for (std::size_t i = 0; i < c.size();) {
        const std::size_t cycle = c[i].value("cycle", 1u);
        const std::size_t repeat = c[i].value("repeat", 1u);
        ASSERT_LE(i + cycle, c.size());
        for (std::size_t r = 0; r < repeat; ++r)
            for (std::size_t k = 0; k < cycle; ++k) {
                Json op = operation_of(c[i + k]);
                op["seq"] = c[i + k]["seq"].get<std::size_t>() + r * cycle;
                spelled.push_back(op);
            }
        for (std::size_t k = 0; k < cycle; ++k) {
            const Json &line = c[i + k];
            if (!line.contains("repeat"))
                continue;
            const std::size_t first = line["seq"], last = line["last_seq"];
            EXPECT_EQ(last, first + (repeat - 1) * cycle) << line;
            EXPECT_EQ(line["t"], plain.records[first - 1]["t"]) << line;
            EXPECT_EQ(line["last_t"], plain.records[last - 1]["t"]) << line;
        }
        i += cycle;
    }
    ASSERT_EQ(spelled.size(), plain.records.size());
    for (std::size_t i = 0; i < spelled.size(); ++i) {
        Json want = operation_of(plain.records[i]);
        want["seq"] = plain.records[i]["seq"];
        EXPECT_EQ(spelled[i], want) << "operation " << i + 1;
    }
    // The runs it found: the key polls alone, the switch reads with their sleeps.
    EXPECT_NE(collapsed.text.find("\"name\":\"KEYPAD_PEEK_KEY\",\"ret\":-1,\"errno\":\"EAGAIN\","
                                  "\"repeat\":20,\"last_seq\":21,"),
              std::string::npos)
        << collapsed.text;
    EXPECT_NE(collapsed.text.find("\"repeat\":10,\"last_seq\":40,"), std::string::npos)
        << collapsed.text;
}

TEST_F(VboardRun, TraceOnlyKeepsWhatIsNamedWithTheSeqOfTheWholeRun)
{
    auto r = run({"--clock", "virtual", "--trace-only", "lcd:DIPSW_READ,cmos,board:sleep"},
                 polling_steps());
    ASSERT_EQ(r.status, 0) << r.err;
    const Trace t = trace();
    std::vector<std::uint64_t> seqs;
    for (const auto &record : t.records) {
        const std::string dev = record["dev"];
        if (dev == "lcd")
            EXPECT_EQ(record["name"], "DIPSW_READ") << record;
        else if (dev == "board")
            EXPECT_EQ(record["op"], "sleep") << record;
        else
            EXPECT_EQ(dev, "cmos") << record;
        seqs.push_back(record["seq"]);
    }
    ASSERT_EQ(t.of("lcd").size(), 10u);
    ASSERT_EQ(t.of("board").size(), 10u);
    EXPECT_FALSE(t.of("cmos").empty());
    // The first switch read is the 22nd operation of the run (after the open and 20 polls).
    EXPECT_EQ(seqs.front(), 22u);
}

} // namespace
