// Keys on the board: polls of an empty and a filled buffer, a full buffer, waits released by
// a scheduled key or a key pressed on a running board.
#include "tobrin/panel.h"
#include "vboard_run.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace vboardtest;

TEST_F(VboardRun, KeyPollsWithEmptyAndFilledBuffer)
{
    // A key poll is the first step then the second; with no key one of them fails.
    std::vector<std::string> poll{"ioctl:lcd:KEYPAD_PEEK_KEY", "ioctl:lcd:KEYPAD_TAKE_KEY"};
    std::vector<std::string> steps{"open:lcd"};
    steps.insert(steps.end(), poll.begin(), poll.end()); // before the key at 1 s
    steps.push_back("sleep:2000000");
    steps.insert(steps.end(), poll.begin(), poll.end()); // takes key 9
    steps.insert(steps.end(), poll.begin(), poll.end()); // empty again
    auto r = run({"--clock", "virtual", "--key", "1:9"}, steps);
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 8u) << r.out;
    bool empty_failed = out[1].find("-1 EAGAIN") != std::string::npos ||
                        out[2].find("-1 EAGAIN") != std::string::npos;
    EXPECT_TRUE(empty_failed) << r.out;
    EXPECT_EQ(out[5], "ioctl lcd " + request_hex(KEYPAD_TAKE_KEY) + " 0 0009");
    bool empty_again = out[6].find("-1 EAGAIN") != std::string::npos ||
                       out[7].find("-1 EAGAIN") != std::string::npos;
    EXPECT_TRUE(empty_again) << r.out;
}

TEST_F(VboardRun, FullKeyBufferDropsTheNewKeyAndSaysSo)
{
    std::vector<std::string> options{"--clock", "virtual"};
    const int pressed = 20;
    for (int i = 0; i < pressed; ++i) {
        options.push_back("--key");
        options.push_back("0:" + std::to_string(i % 16));
    }
    std::vector<std::string> steps{"open:lcd"};
    for (int i = 0; i < pressed; ++i)
        steps.push_back("ioctl:lcd:KEYPAD_TAKE_KEY");
    auto r = run(options, steps);
    ASSERT_EQ(r.status, 0) << r.err;
    auto keys = trace().of("board", "key");
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(pressed));
    std::size_t dropped = 0;
    for (const auto &k : keys)
        dropped += k.value("dropped", false) ? 1 : 0;
    EXPECT_GT(dropped, 0u);
    auto takes = trace().of("lcd", "ioctl");
    std::size_t taken = 0;
    for (const auto &t : takes)
        taken += t["ret"] == 0 ? 1 : 0;
    EXPECT_EQ(taken + dropped, static_cast<std::size_t>(pressed));
    // The first keys are kept in order: the first take gets key 0, the second key 1.
    auto out = lines_of(r.out);
    EXPECT_EQ(out[1], "ioctl lcd " + request_hex(KEYPAD_TAKE_KEY) + " 0 0000");
    EXPECT_EQ(out[2], "ioctl lcd " + request_hex(KEYPAD_TAKE_KEY) + " 0 0001");
}

TEST_F(VboardRun, WaitForKeyIsReleasedByAScheduledKey)
{
    struct Case {
        const char *clock;
        const char *key;
        double at;
        const char *word; // the key word handed back, as bytes: the code in the high byte
    } cases[] = {{"virtual", "2.5:7", 2.5, "0007"},
                 {"real", "0.2:7", 0.2, "0007"},
                 {"virtual", "1:0xc8", 1.0, "00c8"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.clock) + " " + c.key);
        auto r =
            run({"--clock", c.clock, "--key", c.key}, {"open:lcd", "ioctl:lcd:KEYPAD_WAIT_KEY"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out).at(1),
                  "ioctl lcd " + request_hex(KEYPAD_WAIT_KEY) + " 0 " + std::string(c.word));
        auto t = trace();
        auto key = t.of("board", "key");
        auto wait = t.of("lcd", "ioctl");
        ASSERT_EQ(key.size(), 1u);
        ASSERT_EQ(wait.size(), 1u);
        EXPECT_LT(key[0]["seq"].get<int>(), wait[0]["seq"].get<int>());
        EXPECT_GE(wait[0]["t"].get<double>(), c.at);
        if (std::string(c.clock) == "virtual") {
            EXPECT_EQ(key[0]["t"].get<double>(), c.at);
        }
    }
}

TEST_F(VboardRun, AWaitingBoardKeepsItsClockUntilAKeyComes)
{
    // Under the virtual clock a program waiting for a key, with the camera running and no
    // key scheduled, waits: the camera's frame times are no reason to move the clock.
    RunOptions o;
    o.env = env();
    testsupport::BackgroundProcess board({VBOARD_BIN, "run", "--clock", "virtual", "--trace",
                                          trace_path(), "--", PROBE_BIN, "open:cmos",
                                          "ioctl:cmos:CCM_START:0000000000007800", "open:lcd",
                                          "ioctl:lcd:KEYPAD_WAIT_KEY"},
                                         o);
    ASSERT_TRUE(wait_for([&] { return trace_has(trace_path(), "\"lcd\",\"op\":\"open\""); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto press = testsupport::run_process({VBOARD_BIN, "press", "1"}, o);
    EXPECT_EQ(press.status, 0) << press.err;
    auto r = board.wait(std::chrono::seconds(15));
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = trace();
    ASSERT_EQ(t.records.size(), 5u);
    EXPECT_EQ(t.records[3]["op"], "key");
    EXPECT_LT(t.records[3]["t"].get<double>(), 0.001) << "the clock ran on while the board waited";
    EXPECT_EQ(t.records[4]["name"], "KEYPAD_WAIT_KEY");
}

} // namespace
