// Answers prepared ahead: the program answered from the board's answers page sees what the
// round trips give it, the trace is the same line for line, board events keep their place
// among the operations, and the frame path makes no round trip.
#include "vboard_run.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace vboardtest;

const char *const NO_ANSWERS = "VBOARD_ANSWERS=0";

// The trace's lines without their times (and the pointer a request without data passes, which
// moves from run to run): what must not differ between the two ways.
std::vector<std::string> timeless(const Trace &trace)
{
    std::vector<std::string> lines;
    for (Json r : trace.records) {
        r.erase("t");
        r.erase("arg");
        lines.push_back(r.dump());
    }
    return lines;
}

class AnswersAhead : public VboardRun
{
  protected:
    // The probe's output and timeless trace of a run, with answers ahead or without.
    void run_both_ways(const std::vector<std::string> &options,
                       const std::vector<std::string> &steps)
    {
        extra_env_ = {NO_ANSWERS};
        auto plain = run(options, steps);
        ASSERT_EQ(plain.status, 0) << plain.err;
        const auto plain_trace = timeless(trace());
        extra_env_.clear();
        auto ahead = run(options, steps);
        ASSERT_EQ(ahead.status, 0) << ahead.err;
        EXPECT_EQ(ahead.out, plain.out);
        EXPECT_EQ(ahead.err.find("answers ahead"), std::string::npos) << ahead.err;
        const auto ahead_trace = timeless(trace());
        ASSERT_EQ(ahead_trace.size(), plain_trace.size());
        for (std::size_t i = 0; i < plain_trace.size(); ++i)
            ASSERT_EQ(ahead_trace[i], plain_trace[i]) << "line " << i + 1;
    }
};

TEST_F(AnswersAhead, TheProgramAndTheTraceSeeWhatTheRoundTripsGive)
{
    const std::vector<std::string> on_demand{"--camera-fps", "0", "--camera-size", "100x50"};
    struct Case {
        const char *what;
        std::vector<std::string> options;
        std::vector<std::string> steps;
    } cases[] = {
        {"a viewer with key polls, switch reads and captures", on_demand,
         viewer_steps(30, 5, 5000,
                      {"ioctl:lcd:DIPSW_READ", "ioctl:cmos:CCM_CAPTURE:0300000000000000"})},
        {"frames read in pieces, status polls while one is half read",
         on_demand,
         {"open:lcd", "open:cmos", "ioctl:cmos:CCM_START:0000000000007800", "status:cmos:3",
          "frame:cmos:2000", "status:cmos:3", "frame:cmos:3000", "frame:cmos:10", "status:cmos:3",
          "frame:cmos:5000", "ioctl:lcd:KEYPAD_PEEK_KEY"}},
        {"a restart with another size, a stop, status of a stopped camera",
         {"--camera-fps", "0", "--camera-size", "100x50,60x40"},
         {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800", "status:cmos:2", "frame:cmos:5000",
          "ioctl:cmos:CCM_START:0000000000007800", "status:cmos:2", "frame:cmos:2400",
          "ioctl:cmos:CCM_STOP:0000000000000000", "status:cmos:2",
          "ioctl:cmos:CCM_CAPTURE:0300000000000000", "close:cmos", "open:cmos", "status:cmos:1"}},
        {"fault rules on the answered requests",
         {"--camera-fps", "0", "--camera-size", "100x50", "--fault",
          "cmos:CCM_GET_STATUS:after=3:times=2", "--fault", "cmos:read:after=2:times=1", "--fault",
          "lcd:KEYPAD_PEEK_KEY:after=1:times=1"},
         viewer_steps(6, 3, 5000)},
        {"keys waiting from the start",
         {"--camera-fps", "0", "--key", "0:5", "--key", "0:7"},
         {"open:lcd", "ioctl:lcd:KEYPAD_PEEK_KEY", "ioctl:lcd:KEYPAD_PEEK_KEY",
          "ioctl:lcd:KEYPAD_TAKE_KEY", "ioctl:lcd:KEYPAD_PEEK_KEY", "ioctl:lcd:KEYPAD_TAKE_KEY",
          "ioctl:lcd:KEYPAD_PEEK_KEY"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(run_both_ways(c.options, c.steps));
    }
}

// On the default frame rate the status goes to the board (its answer depends on time) and
// reads copy the held frame: each frame the program gets is the one the camera made.
TEST_F(AnswersAhead, FramesAtAFrameRateAreTheCamerasOwn)
{
    std::vector<std::string> lines;
    ASSERT_NO_FATAL_FAILURE(run_lines({"--camera-size", "100x50", "--camera-fps", "200"},
                                      viewer_steps(5, 1000, 5000), 3u + 5u * 3u, lines));
    const auto statuses = trace().requests("cmos", "CCM_GET_STATUS");
    std::vector<std::string> hashes;
    for (const auto &s : statuses)
        if (s.contains("hash"))
            hashes.push_back(s["hash"]);
    ASSERT_EQ(hashes.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const std::string &frame = lines[3 + 3 * i + 1];
        EXPECT_EQ(frame.substr(frame.size() - 16), hashes[i]) << frame;
    }
}

// A key that comes while the program answers its polls itself waits for the program's next
// request: every poll before the key's line found none, every one after it finds the key.
TEST_F(AnswersAhead, AKeyKeepsItsPlaceAmongTheAnsweredPolls)
{
    auto r = run({"--camera-fps", "0", "--camera-size", "100x50", "--key", "0.02:9"},
                 viewer_steps(4000, 2, 5000));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("answers ahead"), std::string::npos) << r.err;
    bool key_seen = false;
    int polls_after = 0;
    for (const Json &line : trace().records) {
        if (line["dev"] == "board" && line["op"] == "key") {
            key_seen = true;
            continue;
        }
        if (line.value("name", "") != "KEYPAD_PEEK_KEY")
            continue;
        EXPECT_EQ(line["ret"], key_seen ? 0 : -1) << line.dump();
        polls_after += key_seen;
    }
    ASSERT_TRUE(key_seen) << "the run ended before its key";
    EXPECT_GT(polls_after, 0);
}

// The frame path (status, read, key poll) makes no round trip: the program's receives
// from the board are those of its opens and the camera's start, however many frames.
TEST_F(AnswersAhead, TheFramePathMakesNoRoundTrip)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    const std::string log = files_.file("strace.log");
    std::vector<std::string> argv{
        VBOARD_BIN,        "run", "--camera-fps", "0",  "--camera-size",          "100x50", "--",
        "/usr/bin/strace", "-f",  "-qq",          "-e", "trace=recvmsg,recvfrom", "-o",     log,
        PROBE_BIN};
    for (const auto &step : viewer_steps(200, 2, 5000))
        argv.push_back(step);
    RunOptions o;
    o.env = env();
    // LeakSanitizer stops with a fatal error under ptrace: a sanitizer build of the probe
    // runs without it here.
    bool asan_options = false;
    for (std::string &entry : o.env)
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            entry += ":detect_leaks=0";
            asan_options = true;
        }
    if (!asan_options)
        o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    auto r = testsupport::run_process(argv, o);
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(log);
    std::string line;
    int receives = 0;
    while (std::getline(in, line))
        receives += line.find("recv") != std::string::npos;
    // 2 opens, their greetings and the start; a few more for the board's wake-ups are
    // allowed, but never one a frame.
    EXPECT_LT(receives, 50) << receives << " receives for 200 frames";
    EXPECT_GE(receives, 5);
}

} // namespace
