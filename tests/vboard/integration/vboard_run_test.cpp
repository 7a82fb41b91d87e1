// vboard run with the probe program: every request of the three devices through the shim,
// key polls and waits, camera reads, fault rules, bad pointers, broken bus peers, the
// virtual clock, the control socket, the media options and a tidy end on every path.
#include "bus_protocol.h"
#include "process_runner.h"
#include "tobrin/byteorder.h"
#include "tobrin/camera.h"
#include "tobrin/codec.h"
#include "tobrin/devices.h"
#include "tobrin/panel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using nlohmann::json;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace
{

// Starts vboard as a separate process with the probe as its program, and judges the run by exit
// status, printed lines and JSON trace. The fixture's run() builds the command line, limits the
// time and checks that the board's directory is gone; trace() then parses the file that run wrote,
// and select() narrows it to one device and operation. Tests that must act during a run start a
// background process instead, poll the trace until the program has got far enough, and then send a
// key, a switch value or a signal. Printed lines follow the order of the steps, so tests find them
// by index.
std::string hex_of(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The number is padded to eight digits because it is compared as text with the trace and the
// printed lines: DIPSW_READ has to read 0x80027850 in both.
std::string req_hex(std::uint32_t req)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", req);
    return buf;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a line end still counts, while a line end at the very end of the
        // text adds no empty line. Tests that check the number of lines depend on this.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<json> read_trace(const std::string &path)
{
    std::vector<json> lines;
    for (const auto &line : testsupport::read_lines(path)) {
        // The third argument turns parse exceptions off, so a broken line comes back as a
        // discarded value and is reported together with its text instead of ending the test with
        // an exception.
        auto j = json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
        lines.push_back(j);
    }
    return lines;
}

std::vector<json> select(const std::vector<json> &trace, const std::string &dev,
                         const std::string &op)
{
    std::vector<json> out;
    // The defaults let a record that lacks dev or op simply fail to match; reading the key
    // directly would not be possible on these const records.
    for (const auto &j : trace)
        if (j.value("dev", "") == dev && j.value("op", "") == op)
            out.push_back(j);
    return out;
}

// 64-bit FNV-1a, as the probe prints frame hashes.
std::string fnv_hex(const std::vector<std::uint8_t> &bytes)
{
    // Starts from the 64-bit FNV offset basis, so no bytes at all hash to cbf29ce484222325. That
    // is the hash the fault cases below expect after a refused read.
    std::uint64_t h = 14695981039346656037ull;
    for (auto b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

bool dir_has_boards(const std::string &dir)
{
    // A search from the end limited to position 0 is a prefix test: it matches vboard-x but not
    // my-vboard-x. Only the top level of the directory is looked at.
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("vboard-", 0) == 0)
            return true;
    return false;
}

// GoogleTest makes a new fixture for each test, so tests share neither trace nor boards. Boards
// get a temporary directory apart from the trace and media files, so whatever vboard- entry turns
// up there came from a board of this test.
class VboardRun : public ::testing::Test
{
  protected:
    // Runs the probe with steps on a board with options; the board's directory goes into
    // the test's own TMPDIR so that what is left behind can be checked.
    RunResult run(const std::vector<std::string> &options, const std::vector<std::string> &steps,
                  const std::string &input = {})
    {
        // Each run() of a test names the same trace file, so a test that runs the board more than
        // once has to look at the trace before it starts the next run.
        std::vector<std::string> argv{VBOARD_BIN, "run", "--trace", trace_path()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--");
        argv.push_back(PROBE_BIN);
        argv.insert(argv.end(), steps.begin(), steps.end());
        RunOptions o;
        o.env = env();
        o.stdin_text = input;
        // A board or probe that hangs is ended after 30 s and shows up as timed_out below.
        o.timeout = std::chrono::seconds(30);
        auto r = testsupport::run_process(argv, o);
        EXPECT_FALSE(r.timed_out) << r.err;
        EXPECT_FALSE(dir_has_boards(boards_.path())) << "a board directory was left behind";
        return r;
    }

    std::vector<std::string> env() const { return {"TMPDIR=" + boards_.path()}; }
    std::string trace_path() const { return files_.file("trace.jsonl"); }
    std::vector<json> trace() const { return read_trace(trace_path()); }

    TempDir files_;
    TempDir boards_;
};

// --- Every request of the three command tables ---------------------------------------

TEST_F(VboardRun, EveryPanelRequestReachesThePanel)
{
    std::vector<std::string> steps{"open:lcd"};
    std::vector<std::string> sent; // the bytes each write-direction request carried
    for (const auto &r : PANEL_REQUEST_NAMES) {
        std::uint32_t size = tobrin_ioc_size(r.req);
        std::vector<std::uint8_t> in(size);
        // Gives 1, 8, 15 and so on, cut to a byte, so neighbouring bytes differ and a request that
        // arrives shifted or shortened no longer matches its hex.
        for (std::uint32_t i = 0; i < size; ++i)
            in[i] = static_cast<std::uint8_t>(i * 7 + 1);
        if (r.req == LCD_PUT_TEXT) { // a proper text record: "hi" and its length
            std::fill(in.begin(), in.end(), 0);
            in[0] = 'h';
            in[1] = 'i';
            tobrin_put_le16(in.data() + LCD_TEXT_OFF_LENGTH, 2);
        }
        if (r.req == SEVENSEG_SET) {
            // The pattern is cleared first, so the bytes not set below go out as 0 instead of
            // leftovers of the pattern.
            std::fill(in.begin(), in.end(), 0);
            in[SEVENSEG_OFF_ONE] = 1;
            in[SEVENSEG_OFF_MASK] = 15;
            tobrin_put_le32(in.data() + SEVENSEG_OFF_VALUE, 0x3210);
        }
        // The direction picks the form of the step: a plain number for requests without a buffer,
        // hex bytes for those that carry data in, and no bytes for those that only read. A request
        // that both reads and writes takes the middle branch, because the test is for the write
        // bit.
        if (tobrin_ioc_dir(r.req) == TOBRIN_IOC_NONE)
            steps.push_back(std::string("ioctlarg:lcd:") + r.name + ":0");
        else if (tobrin_ioc_dir(r.req) & TOBRIN_IOC_WRITE)
            steps.push_back(std::string("ioctl:lcd:") + r.name + ":" + hex_of(in));
        else
            steps.push_back(std::string("ioctl:lcd:") + r.name);
        // Pushed for reading requests too, as an empty string, so that index i means the same
        // request in sent, in the table and in the trace.
        sent.push_back(tobrin_ioc_dir(r.req) & TOBRIN_IOC_WRITE ? hex_of(in) : "");
    }
    steps.push_back("close:lcd");
    // Three keys waiting: the take, the wait and the peek each find one.
    auto r =
        run({"--clock", "virtual", "--dip", "0xa5", "--key", "0:3", "--key", "0:4", "--key", "0:5"},
            steps);
    ASSERT_EQ(r.status, 0) << r.err;

    auto ioctls = select(trace(), "lcd", "ioctl");
    // Stops the test here on a wrong count, since the loop below uses one index for the trace, the
    // table and sent.
    ASSERT_EQ(ioctls.size(), std::size(PANEL_REQUEST_NAMES));
    for (std::size_t i = 0; i < ioctls.size(); ++i) {
        const auto &entry = PANEL_REQUEST_NAMES[i];
        const auto &line = ioctls[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(line["req"], req_hex(entry.req));
        EXPECT_EQ(line["name"], entry.name);
        EXPECT_EQ(line["ret"], 0);
        std::uint32_t dir = tobrin_ioc_dir(entry.req);
        if (dir == TOBRIN_IOC_NONE) {
            EXPECT_EQ(line["arg"], 0);
        }
        if (dir & TOBRIN_IOC_WRITE) {
            EXPECT_EQ(line["in"], sent[i]);
        }
        if (dir & TOBRIN_IOC_READ) {
            // Two hex digits stand for one byte, so the length shows that the device answered with
            // as many bytes as the request's size says.
            EXPECT_EQ(line["out"].get<std::string>().size(), 2 * tobrin_ioc_size(entry.req));
        }
    }
    auto out = lines_of(r.out);
    // The word is printed byte by byte as it lies in memory, with the switches in the first byte:
    // 0xa5 appears as a500.
    EXPECT_NE(std::find(out.begin(), out.end(), "ioctl lcd " + req_hex(DIPSW_READ) + " 0 a500"),
              out.end())
        << r.out;
    // The key code comes in the high byte of the key word.
    EXPECT_NE(
        std::find(out.begin(), out.end(), "ioctl lcd " + req_hex(KEYPAD_TAKE_KEY) + " 0 0003"),
        out.end())
        << r.out;
    // The keys were scheduled as 3, 4, 5 and the take has removed the 3, so the wait gets the 4.
    EXPECT_NE(
        std::find(out.begin(), out.end(), "ioctl lcd " + req_hex(KEYPAD_WAIT_KEY) + " 0 0004"),
        out.end())
        << r.out;
}

TEST_F(VboardRun, EveryCameraAndCodecRequestReachesItsDevice)
{
    std::vector<std::string> steps{"open:cmos", "open:codec"};
    // The table's order, but the stop last, so that capture and status find a started camera.
    std::vector<TobrinRequestName> camera(std::begin(CAMERA_REQUEST_NAMES),
                                          std::end(CAMERA_REQUEST_NAMES));
    // Moves CCM_STOP behind the others without disturbing their order; a plain partition could put
    // another request first and break the check of cam[0] below.
    std::stable_partition(camera.begin(), camera.end(),
                          [](const TobrinRequestName &r) { return r.req != CCM_STOP; });
    for (const auto &r : camera) {
        if (tobrin_ioc_dir(r.req) == TOBRIN_IOC_NONE)
            steps.push_back(std::string("ioctlarg:cmos:") + r.name + ":0");
        else
            steps.push_back(std::string("ioctl:cmos:") + r.name + ":0000000000007800");
    }
    for (const auto &r : CODEC_REQUEST_NAMES)
        steps.push_back(std::string("ioctlarg:codec:") + r.name + ":0");
    steps.push_back("close:cmos");
    steps.push_back("close:codec");
    auto r = run({"--clock", "virtual", "--camera-size", "160x120"}, steps);
    ASSERT_EQ(r.status, 0) << r.err;

    auto t = trace();
    auto cam = select(t, "cmos", "ioctl");
    ASSERT_EQ(cam.size(), std::size(CAMERA_REQUEST_NAMES));
    for (std::size_t i = 0; i < cam.size(); ++i) {
        // Compares with the reordered list, not with the table, because that is the order in which
        // the steps were sent.
        SCOPED_TRACE(camera[i].name);
        EXPECT_EQ(cam[i]["req"], req_hex(camera[i].req));
        EXPECT_EQ(cam[i]["name"], camera[i].name);
        // A result above 0 is accepted from the camera; only a negative one is a failure.
        EXPECT_GE(cam[i]["ret"].get<int>(), 0);
    }
    // CCM_START reports the configured size: width 160 (a0 00) and height 120 (78 00).
    EXPECT_EQ(cam[0]["out"].get<std::string>().substr(4, 8), "a0007800");
    auto codec = select(t, "codec", "ioctl");
    ASSERT_EQ(codec.size(), std::size(CODEC_REQUEST_NAMES));
    for (std::size_t i = 0; i < codec.size(); ++i) {
        EXPECT_EQ(codec[i]["name"], CODEC_REQUEST_NAMES[i].name);
        EXPECT_EQ(codec[i]["ret"], 0);
    }
}

TEST_F(VboardRun, UnknownRequestsFailWithEnotty)
{
    auto r = run({"--clock", "virtual"},
                 {"open:lcd", "ioctlarg:lcd:0x00007899:0", "open:codec", "ioctl:codec:0x80047999"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    EXPECT_EQ(out[1], "ioctl lcd 0x00007899 -1 ENOTTY");
    // The argument buffer stays as it was (0xff) when the device refuses.
    EXPECT_EQ(out[3], "ioctl codec 0x80047999 -1 ENOTTY ffffffff");
}

// --- Keys -------------------------------------------------------------------------------

TEST_F(VboardRun, KeyPollsWithEmptyAndFilledBuffer)
{
    // A key poll is the first step then the second; with no key one of them fails.
    std::vector<std::string> poll{"ioctl:lcd:KEYPAD_PEEK_KEY", "ioctl:lcd:KEYPAD_TAKE_KEY"};
    // Gives eight lines: the open is 0, the first poll 1 and 2, the sleep 3, the second poll 4 and
    // 5, the third 6 and 7. The checks below rest on these positions.
    std::vector<std::string> steps{"open:lcd"};
    steps.insert(steps.end(), poll.begin(), poll.end()); // before the key at 1 s
    steps.push_back("sleep:2000000");
    steps.insert(steps.end(), poll.begin(), poll.end()); // takes key 9
    steps.insert(steps.end(), poll.begin(), poll.end()); // empty again
    auto r = run({"--clock", "virtual", "--key", "1:9"}, steps);
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 8u) << r.out;
    // With no key waiting it is enough that one of the two requests reports EAGAIN; the test does
    // not say which.
    bool empty_failed = out[1].find("-1 EAGAIN") != std::string::npos ||
                        out[2].find("-1 EAGAIN") != std::string::npos;
    EXPECT_TRUE(empty_failed) << r.out;
    EXPECT_EQ(out[5], "ioctl lcd " + req_hex(KEYPAD_TAKE_KEY) + " 0 0009");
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
        // Twenty presses at time 0 carry the codes 0 to 15 and then 0 to 3, so they are all
        // waiting before the program takes its first key.
        options.push_back("0:" + std::to_string(i % 16));
    }
    std::vector<std::string> steps{"open:lcd"};
    for (int i = 0; i < pressed; ++i)
        steps.push_back("ioctl:lcd:KEYPAD_TAKE_KEY");
    auto r = run(options, steps);
    ASSERT_EQ(r.status, 0) << r.err;
    auto keys = select(trace(), "board", "key");
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(pressed));
    std::size_t dropped = 0;
    for (const auto &k : keys)
        dropped += k.value("dropped", false) ? 1 : 0;
    EXPECT_GT(dropped, 0u);
    auto takes = select(trace(), "lcd", "ioctl");
    std::size_t taken = 0;
    for (const auto &t : takes)
        taken += t["ret"] == 0 ? 1 : 0;
    // A press is either kept and taken later or dropped, so the two counts must add up to 20. If 4
    // were dropped, 16 takes would succeed and the last 4 would fail. The size of the buffer
    // itself is not fixed by this test.
    EXPECT_EQ(taken + dropped, static_cast<std::size_t>(pressed));
    // The first keys are kept in order: the first take gets key 0, the second key 1.
    auto out = lines_of(r.out);
    EXPECT_EQ(out[1], "ioctl lcd " + req_hex(KEYPAD_TAKE_KEY) + " 0 0000");
    EXPECT_EQ(out[2], "ioctl lcd " + req_hex(KEYPAD_TAKE_KEY) + " 0 0001");
}

TEST_F(VboardRun, WaitForKeyIsReleasedByAScheduledKey)
{
    // The cases cover both clocks, and a code of 0xc8, which is beyond the 16 codes used in the
    // test above and must still come through as a whole byte.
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
                  "ioctl lcd " + req_hex(KEYPAD_WAIT_KEY) + " 0 " + std::string(c.word));
        auto t = trace();
        auto key = select(t, "board", "key");
        auto wait = select(t, "lcd", "ioctl");
        ASSERT_EQ(key.size(), 1u);
        ASSERT_EQ(wait.size(), 1u);
        // The wait is recorded when it returns, so the press that released it must have the
        // smaller sequence number.
        EXPECT_LT(key[0]["seq"].get<int>(), wait[0]["seq"].get<int>());
        EXPECT_GE(wait[0]["t"].get<double>(), c.at);
        // Under the virtual clock the press happens at exactly the scheduled time. On the real
        // clock it may come later, so there only the lower bound above holds.
        if (std::string(c.clock) == "virtual") {
            EXPECT_EQ(key[0]["t"].get<double>(), c.at);
        }
    }
}

// Helpers for tests that act on a running board.
bool trace_has(const std::string &path, const std::string &text)
{
    return testsupport::read_file(path).find(text) != std::string::npos;
}

bool wait_for(const std::function<bool()> &ready)
{
    // The steady clock is not moved by changes to the system time. The condition is tried about
    // every 20 ms, and a false result after 10 s is left to the caller to assert on.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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
    // Opening the panel is the last step before the wait, so once it is in the trace the program
    // is about to ask for the key.
    ASSERT_TRUE(wait_for([&] { return trace_has(trace_path(), "\"lcd\",\"op\":\"open\""); }));
    // This is real time. It lets the program enter its wait and gives a clock that wrongly ran on
    // the chance to do so before the key arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto press = testsupport::run_process({VBOARD_BIN, "press", "1"}, o);
    EXPECT_EQ(press.status, 0) << press.err;
    auto r = board.wait(std::chrono::seconds(15));
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = trace();
    // The five records are the camera's open, its start, the panel's open, the key and the wait,
    // so the key is t[3] and the wait t[4].
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[3]["op"], "key");
    // The calls before the wait take a little board time themselves, 100 microseconds for an open
    // in the trace time test below, so the limit is 1 ms and not 0.
    EXPECT_LT(t[3]["t"].get<double>(), 0.001) << "the clock ran on while the board waited";
    EXPECT_EQ(t[4]["name"], "KEYPAD_WAIT_KEY");
}

// --- Camera -----------------------------------------------------------------------------

TEST_F(VboardRun, CameraFrameReadInChunksGivesTheWholeFrame)
{
    // A frame of 100x50 is 5000 bytes. Chunks of 1000 need 5 reads, chunks of 3000 give 3000 and
    // 2000, and chunks of 4999 leave one last byte for a second read.
    struct Case {
        const char *chunk;
        int reads;
    } cases[] = {{nullptr, 1}, {"1000", 5}, {"3000", 2}, {"4999", 2}};
    std::string first_hash;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunk ? c.chunk : "no chunk");
        std::vector<std::string> options{"--clock", "virtual",      "--camera-size",
                                         "100x50",  "--camera-fps", "0"};
        if (c.chunk) {
            options.push_back("--read-chunk");
            options.push_back(c.chunk);
        }
        auto r = run(options, {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800",
                               "status:cmos:100", "frame:cmos:5000"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto out = lines_of(r.out);
        ASSERT_EQ(out.size(), 4u) << r.out;
        // The 24 characters end within the word that follows polls=1, so the rest of the line is
        // left open here.
        EXPECT_EQ(out[2].substr(0, 24), "status cmos polls=1 read") << out[2];
        std::string prefix =
            "frame cmos 5000 reads=" + std::to_string(c.reads) + " failures=0 hash=";
        ASSERT_EQ(out[3].substr(0, prefix.size()), prefix);
        std::string hash = out[3].substr(prefix.size());
        // The run without chunks comes first and sets the hash; the chunked runs have to produce
        // the same one.
        if (first_hash.empty())
            first_hash = hash;
        EXPECT_EQ(hash, first_hash) << "the pieces did not land in order";
        auto reads = select(trace(), "cmos", "read");
        ASSERT_EQ(reads.size(), static_cast<std::size_t>(c.reads));
        // count is what the program asked for, not what it got: even with a chunk of 1000 the
        // first read asks for all 5000 bytes.
        EXPECT_EQ(reads[0]["count"], 5000);
        // What the program got is the frame the camera made, byte for byte.
        auto status = select(trace(), "cmos", "ioctl").back();
        EXPECT_EQ(status["name"], "CCM_GET_STATUS");
        EXPECT_EQ(status.value("hash", ""), hash);
    }
}

TEST_F(VboardRun, AFailedReadIsFollowedByOneThatAsksForTheSameRemainder)
{
    // The rule lets one read pass and fails the next. The 5000 bytes then arrive as 2000, a
    // failure, 2000 and 1000, which makes four reads with one failure.
    auto r = run({"--clock", "virtual", "--camera-size", "100x50", "--camera-fps", "0",
                  "--read-chunk", "2000", "--fault", "cmos:read:after=1:times=1"},
                 {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800", "status:cmos:100",
                  "frame:cmos:5000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frame cmos 5000 reads=4 failures=1 "), std::string::npos) << r.out;
    auto reads = select(trace(), "cmos", "read");
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0]["ret"], 2000);
    EXPECT_EQ(reads[1]["ret"], -1);
    EXPECT_EQ(reads[1]["errno"], "EIO");
    // After 2000 of 5000 bytes the program asks for 3000. It must ask for 3000 again after the
    // failure, or bytes would be skipped or read twice.
    EXPECT_EQ(reads[1]["count"], 3000);
    EXPECT_EQ(reads[2]["count"], 3000);
    EXPECT_EQ(reads[2]["ret"], 2000);
}

TEST_F(VboardRun, CameraStatusListDecidesWhenFramesAreReady)
{
    auto r = run({"--clock", "virtual", "--camera-size", "10x10", "--camera-status", "1,3,2"},
                 {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800", "status:cmos:10",
                  "frame:cmos:100", "status:cmos:10"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    // The list 1, 3, 2 makes the third poll the one that finds a frame ready.
    EXPECT_EQ(out[2], "status cmos polls=3 ready=1 10x10");
    EXPECT_EQ(out[4], "status cmos polls=3 ready=1 10x10");
    std::vector<int> statuses;
    for (const auto &j : select(trace(), "cmos", "ioctl"))
        if (j["name"] == "CCM_GET_STATUS")
            statuses.push_back(std::stoi(j["out"].get<std::string>().substr(14, 2), nullptr, 16));
    // After the frame is read the list starts again from its beginning, so the two status steps
    // see the same three values.
    EXPECT_EQ(statuses, (std::vector<int>{1, 3, 2, 1, 3, 2}));
}

TEST_F(VboardRun, CameraSourceFileGivesItsPixels)
{
    // A picture of exactly the camera size is handed out byte for byte.
    std::vector<std::uint8_t> pixels(40 * 30);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 3));
    std::string pgm = files_.file("picture.pgm");
    {
        // The inner block closes the file before the board starts; without it, the last bytes
        // could still sit in the stream's buffer when the board reads the picture.
        std::ofstream f(pgm, std::ios::binary);
        // The binary form of PGM: with a maximum of 255 a pixel takes one byte, and the pixels
        // begin right after the last line end.
        f << "P5\n40 30\n255\n";
        f.write(reinterpret_cast<const char *>(pixels.data()),
                static_cast<std::streamsize>(pixels.size()));
    }
    auto r = run({"--clock", "virtual", "--camera-size", "40x30", "--camera-fps", "0",
                  "--camera-source", pgm},
                 {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800", "status:cmos:100",
                  "frame:cmos:1200"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frame cmos 1200 reads=1 failures=0 hash=" + fnv_hex(pixels)),
              std::string::npos)
        << r.out;
}

TEST_F(VboardRun, KeyAfterFramesComesOnceTheFramesAreRead)
{
    std::vector<std::string> steps{"open:lcd", "open:cmos",
                                   "ioctl:cmos:CCM_START:0000000000007800"};
    for (int i = 0; i < 3; ++i) {
        steps.push_back("status:cmos:100");
        steps.push_back("frame:cmos:100");
        steps.push_back("ioctl:lcd:KEYPAD_PEEK_KEY");
    }
    auto r = run({"--clock", "virtual", "--camera-size", "10x10", "--camera-fps", "0",
                  "--key-after-frames", "2:6"},
                 steps);
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 12u) << r.out;
    EXPECT_NE(out[5].find("-1 EAGAIN"), std::string::npos) << "a key after one frame";
    // The second frame has been read by now, so key 6 must be there. The peek does not remove it.
    EXPECT_EQ(out[8], "ioctl lcd " + req_hex(KEYPAD_PEEK_KEY) + " 0 0006");
    // The third frame must not press the key again.
    EXPECT_EQ(select(trace(), "board", "key").size(), 1u);
}

// --- Faults and absent devices --------------------------------------------------------

TEST_F(VboardRun, AbsentDeviceFailsToOpenWithEnoent)
{
    auto r =
        run({"--absent", "cmos", "--absent", "codec"}, {"open:cmos", "open:codec", "open:lcd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open cmos -1 ENOENT\nopen codec -1 ENOENT\nopen lcd 0\n");
    auto opens = select(trace(), "cmos", "open");
    // A failed open is recorded too, although the device is absent from the board.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["errno"], "ENOENT");
}

TEST_F(VboardRun, FaultRulesFailTheOperationsTheyName)
{
    // Beginning of the lines DIPSW_READ prints; the result and the two bytes of the buffer follow.
    // After a failure the buffer reads ffff, because nothing was written to it.
    const std::string dip = "ioctl lcd 0x80027850";
    // The output is compared as a whole, so a case also shows which operations its rules must
    // leave alone. In the first, after=1 and times=2 let one read pass, fail two and let the
    // fourth pass again.
    struct Case {
        std::vector<std::string> rules;
        std::vector<std::string> steps;
        std::vector<std::string> out; // the probe's lines
    } cases[] = {
        {{"lcd:DIPSW_READ:errno=EINVAL:after=1:times=2"},
         {"open:lcd", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ",
          "ioctl:lcd:DIPSW_READ"},
         {"open lcd 0", dip + " 0 0000", dip + " -1 EINVAL ffff", dip + " -1 EINVAL ffff",
          dip + " 0 0000"}},
        {{"lcd:0x80027850"},
         {"open:lcd", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:HUHU_SET_LED:0100",
          "ioctl:lcd:DIPSW_READ"},
         {"open lcd 0", dip + " -1 EIO ffff", "ioctl lcd 0x40027840 0", dip + " -1 EIO ffff"}},
        // Two rules on one operation: the first that fails it decides, in the order given.
        {{"lcd:DIPSW_READ:errno=EINVAL:times=1", "lcd:DIPSW_READ:errno=EBUSY:times=1"},
         {"open:lcd", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ"},
         {"open lcd 0", dip + " -1 EINVAL ffff", dip + " -1 EBUSY ffff", dip + " 0 0000"}},
        {{"cmos:CCM_START:errno=EBUSY"},
         {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800"},
         {"open cmos 0", "ioctl cmos 0xc0086e00 -1 EBUSY 0000000000007800"}},
        {{"codec:open:errno=EACCES:times=1"},
         {"open:codec", "open:codec"},
         {"open codec -1 EACCES", "open codec 0"}},
        {{"lcd:close:errno=EIO"}, {"open:lcd", "close:lcd"}, {"open lcd 0", "close lcd -1 EIO"}},
        {{"codec:write:errno=ENOSPC"},
         {"open:codec", "write:codec:0102"},
         {"open codec 0", "write codec -1 ENOSPC"}},
        // The panel refuses reads itself (EINVAL); the rule fails the second with EIO.
        {{"lcd:read:after=1"},
         {"open:lcd", "read:lcd:4", "read:lcd:4"},
         {"open lcd 0", "read lcd -1 EINVAL hash=cbf29ce484222325",
          "read lcd -1 EIO hash=cbf29ce484222325"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> options{"--clock", "virtual"};
        std::string shown;
        for (const auto &rule : c.rules) {
            options.push_back("--fault");
            // The rules go on the command line in the order listed, which the case with two rules
            // for one request depends on.
            options.push_back(rule);
            shown += rule + " ";
        }
        SCOPED_TRACE(shown);
        auto r = run(options, c.steps);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out), c.out);
        // Every failure is in the trace with its errno.
        std::size_t failed_lines = 0, failed_out = 0;
        for (const auto &j : trace())
            failed_lines += j.contains("errno") ? 1 : 0;
        for (const auto &line : c.out)
            failed_out += line.find(" -1 E") != std::string::npos ? 1 : 0;
        // Counting both sides catches a failure the program saw but the trace missed, and the
        // reverse. The first case has two of each.
        EXPECT_EQ(failed_lines, failed_out);
    }
}

// --- The shim's memory handling and pass-through ------------------------------------

TEST_F(VboardRun, BadArgumentPointersGiveEfaultAndTheDeviceGoesOn)
{
    auto r = run({"--clock", "virtual"},
                 {"open:lcd", "open:cmos", "badioctl:lcd:DIPSW_READ", "roioctl:lcd:DIPSW_READ",
                  "badioctl:lcd:HUHU_SET_LED", "badioctl:lcd:LCD_DRAW_BITMAP",
                  "badioctl:cmos:CCM_START", "badread:cmos:100", "ioctl:lcd:DIPSW_READ"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 9u) << r.out;
    for (std::size_t i = 2; i < 8; ++i)
        EXPECT_NE(out[i].find(" -1 EFAULT"), std::string::npos) << out[i];
    // A good request at the end shows that the panel still answers after the refused ones.
    EXPECT_EQ(out[8], "ioctl lcd 0x80027850 0 0000");
    std::size_t efaults = 0;
    for (const auto &j : trace())
        efaults += j.value("errno", "") == "EFAULT" ? 1 : 0;
    // One record for each of the six steps, so the failures reach the trace and not only the
    // program.
    EXPECT_EQ(efaults, 6u);
}

TEST_F(VboardRun, ShimKeepsErrnoAndPassesOtherFilesThrough)
{
    auto r = run({}, {"open:lcd", "errno:lcd:DIPSW_READ", "passthrough", "open64:cmos",
                      "openat:codec", "close:lcd", "open2:lcd", "readchk:lcd:2", "env"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 9u) << r.out;
    EXPECT_EQ(out[1], "errno lcd 0 4321");
    EXPECT_EQ(out[2], "passthrough 1 16 0 0");
    EXPECT_EQ(out[3], "open64 cmos 0");
    EXPECT_EQ(out[4], "openat codec 0");
    EXPECT_EQ(out[6], "open2 lcd 0");
    EXPECT_EQ(out[8], "env bus=1 dir=1 preload=1");
    // The panel is opened twice, by the first step and again by open2 after the close; open64 and
    // openat open the other two devices.
    EXPECT_EQ(select(trace(), "lcd", "open").size(), 2u);
}

TEST_F(VboardRun, FilesCreatedThroughTheShimGetTheModeAskedFor)
{
    // Each open entry point passes the mode of a created file on to the C library.
    TempDir made;
    auto r = run({}, {"create:" + made.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The four modes differ from one another, so an entry point that drops the mode or passes a
    // wrong one shows in its own field.
    EXPECT_EQ(r.out, "create open=600 openat=640 open64=604 openat64=644\n");
}

TEST_F(VboardRun, ShimRecoversWhenTheProgramClosesItsDescriptors)
{
    // The shim's own descriptors (its sleep connection, its probe pipe) are closed under it.
    auto r = run({"--clock", "virtual"},
                 {"open:lcd", "sleep:10", "badioctl:lcd:DIPSW_READ", "closefds", "sleep:20",
                  "badioctl:lcd:DIPSW_READ", "ioctl:lcd:DIPSW_READ"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Comparing the whole output checks the sleep and the bad pointer both before and after
    // closefds, and an ordinary request at the end.
    EXPECT_EQ(r.out, "open lcd 0\nsleep 0\nbadioctl lcd 0x80027850 -1 EFAULT\nclosefds 1\nsleep 0\n"
                     "badioctl lcd 0x80027850 -1 EFAULT\nioctl lcd 0x80027850 0 0000\n");
    // The second sleep must reach the board as well, not merely return 0 to the program.
    EXPECT_EQ(select(trace(), "board", "sleep").size(), 2u);
}

TEST_F(VboardRun, NoPreloadStillExportsTheBus)
{
    auto r = run({"--no-preload"}, {"env"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Differs from the env line of a normal run in preload=0 alone: the bus and the directory are
    // still announced to the program.
    EXPECT_EQ(r.out, "env bus=1 dir=1 preload=0\n");
}

// --- Broken bus peers ---------------------------------------------------------------------

std::string frame_hex(BusMessage m, std::size_t cut = 0)
{
    // The header is encoded from the message and the data is appended behind it. cut takes bytes
    // off the end and must not exceed the length of the frame, since the subtraction is unsigned.
    std::vector<std::uint8_t> bytes(BUS_FRAME_HEADER_SIZE);
    bus_encode_header(bytes.data(), &m);
    if (m.data_len > 0)
        bytes.insert(bytes.end(), m.data, m.data + m.data_len);
    bytes.resize(bytes.size() - cut);
    return hex_of(bytes);
}

TEST_F(VboardRun, AMalformedBusPeerIsDroppedAndTheBoardGoesOn)
{
    BusMessage hello{};
    hello.type = BUS_HELLO;
    hello.value = BUS_VERSION;
    BusMessage old = hello;
    // One above the supported version, in a greeting that is otherwise correct, so the version
    // alone is the reason to drop the peer.
    old.value = BUS_VERSION + 1;
    BusMessage unknown{};
    unknown.type = 0x55;
    BusMessage open_first{};
    open_first.type = BUS_OPEN;
    open_first.dev = tobrin_device(DeviceId::panel).bus;
    // Put in front of the ioctl case, so that this peer gets past the greeting and is dropped for
    // the missing open instead.
    std::string greet = frame_hex(hello);
    // A greeting followed by an ioctl without an open device.
    BusMessage ioctl{};
    ioctl.type = BUS_IOCTL;
    ioctl.request = DIPSW_READ;
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"length out of range", "01000000"},
        {"huge length", "ffffff7f"},
        {"unknown type", frame_hex(unknown)},
        {"no greeting first", frame_hex(open_first)},
        {"wrong version", frame_hex(old)},
        {"request before open", greet + frame_hex(ioctl)},
        {"data length disagrees", "180000000100000000000000010000000000000000000000ffffff00"},
    };
    // The panel is opened before the bad peers and used after them, so the program's own
    // connection has to outlive them all.
    std::vector<std::string> steps{"open:lcd"};
    for (const auto &c : cases)
        steps.push_back("garbage:" + c.bytes);
    steps.push_back("ioctl:lcd:DIPSW_READ");
    auto r = run({"--clock", "virtual", "--dip", "7"}, steps);
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    // One line for each case, plus the open and the final ioctl; that is why case i is found at
    // line i + 1.
    ASSERT_EQ(out.size(), std::size(cases) + 2) << r.out;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(out[i + 1], "garbage sent=1 closed=1") << cases[i].what;
    // The switch value 7 is the first byte of the word, hence 0700.
    EXPECT_EQ(out.back(), "ioctl lcd 0x80027850 0 0700");
    std::size_t drops = 0;
    // The board has to say on its error output that it dropped a peer, once for each case.
    for (const auto &line : lines_of(r.err))
        drops += line.rfind("vboard: dropped a bus peer: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(drops, std::size(cases)) << r.err;
}

// --- Clock and trace --------------------------------------------------------------------

TEST_F(VboardRun, VirtualClockGivesIdenticalTraces)
{
    // A 64x48 frame has 3072 bytes, so chunks of 1000 split it into three full reads and one of 72
    // bytes, and the traces compared below include partial reads.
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
    // Read before the second run, which writes to the same path.
    std::string a = testsupport::read_file(trace_path());
    auto second = run(options, steps);
    ASSERT_EQ(second.status, 0) << second.err;
    std::string b = testsupport::read_file(trace_path());
    // Two empty traces would be equal, so the comparison needs this check to mean something.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(first.out, second.out);
    auto t = trace();
    ASSERT_FALSE(t.empty());
    // seq counts up from 1 and the board time never goes back.
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i]["seq"], i + 1);
        if (i > 0) {
            EXPECT_GE(t[i]["t"].get<double>(), t[i - 1]["t"].get<double>());
        }
    }
    auto sleeps = select(t, "board", "sleep");
    // Three sleeps of 20 ms from the loop and the long one at the end.
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_EQ(sleeps.back()["us"], 30000000);
}

TEST_F(VboardRun, SleepTakesItsTimeOnTheRealClockOnly)
{
    struct Case {
        const char *clock;
        double at_least;
        // For the real clock 1e9 is in effect no limit, since a busy machine may take longer. The
        // virtual clock has to stay within 10 ms of the time slept.
        double below;
    } cases[] = {{"real", 0.3, 1e9}, {"virtual", 0.3, 0.31}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clock);
        auto r =
            run({"--clock", c.clock}, {"open:lcd", "sleep:300000", "ioctlarg:lcd:LCD_CLEAR:0"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto ioctls = select(trace(), "lcd", "ioctl");
        ASSERT_EQ(ioctls.size(), 1u);
        EXPECT_GE(ioctls[0]["t"].get<double>(), c.at_least);
        EXPECT_LT(ioctls[0]["t"].get<double>(), c.below);
    }
}

TEST_F(VboardRun, TraceTimeHasSixDecimals)
{
    auto r = run({"--clock", "virtual"}, {"open:lcd", "sleep:1234567", "ioctlarg:lcd:LCD_CLEAR:0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares raw text and not parsed JSON, because parsing would turn 0.000100 into a number and
    // lose the zeros.
    auto lines = testsupport::read_lines(trace_path());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"seq":1,"t":0.000100,"dev":"lcd","op":"open","ret":0})");
    // The sleep is recorded with the time at which it began. The next record then has 0.000100 +
    // 1.234567 + 0.000100 = 1.234767, the last part being the cost of the call itself.
    EXPECT_EQ(lines[1], R"({"seq":2,"t":0.000100,"dev":"board","op":"sleep","us":1234567})");
    EXPECT_EQ(lines[2].substr(0, 56),
              R"({"seq":3,"t":1.234767,"dev":"lcd","op":"ioctl","req":"0x)");
}

// --- Exit status, arguments and teardown -------------------------------------------------

TEST_F(VboardRun, ExitStatusOfTheProgramPassesThrough)
{
    // A program ended by a signal is reported as a shell would do it, 128 plus the signal number;
    // the crash therefore gives 139 where SIGSEGV is 11.
    struct Case {
        std::vector<std::string> steps;
        int status;
    } cases[] = {{{"exit:0"}, 0},
                 {{"exit:3"}, 3},
                 {{"open:lcd", "exit:255"}, 255},
                 {{"open:lcd", "crash"}, 128 + SIGSEGV}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.steps.back());
        auto r = run({}, c.steps);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
}

TEST_F(VboardRun, AProgramThatCannotStartGives127)
{
    RunOptions o;
    o.env = env();
    // Calls vboard directly, since run() would put the probe in the program's place. The file is
    // named inside a new temporary directory, so it cannot exist.
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--", files_.file("no-such-program")}, o);
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("no-such-program"), std::string::npos) << r.err;
    EXPECT_FALSE(dir_has_boards(boards_.path()));
}

TEST(VboardArguments, BadArgumentsGiveAUsageMessageAndStatus2)
{
    // Where a program is given it is true, which exits with 0, so a status of 2 has to come from
    // vboard's own check of its arguments.
    struct Case {
        std::vector<std::string> args;
        const char *names; // what the message must name
    } cases[] = {
        {{"run", "--clock", "fast", "--", "true"}, "fast"},
        {{"run", "--fault", "disk:open", "--", "true"},
         "unknown device 'disk' (lcd, cmos or codec)"},
        {{"run", "--fault", "lcd:CCM_START", "--", "true"}, "CCM_START"},
        {{"run", "--fault", "lcd:read:errno=EWHAT", "--", "true"}, "EWHAT"},
        {{"run", "--fault", "lcd:read:times=0", "--", "true"}, "times"},
        {{"run", "--fault", "lcd:read:after=x", "--", "true"}, "after"},
        {{"run", "--absent", "disk", "--", "true"},
         "--absent: unknown device 'disk' (lcd, cmos or codec)"},
        {{"run", "--key", "soon", "--", "true"}, "soon"},
        {{"run", "--key", "1:256", "--", "true"}, "1:256"},
        {{"run", "--key-after-frames", "0", "--", "true"}, "--key-after-frames"},
        {{"run", "--dip", "300", "--", "true"}, "300"},
        {{"run", "--camera-size", "320", "--", "true"}, "320"},
        {{"run", "--camera-size", "320x240,16", "--", "true"}, "320x240,16"},
        {{"run", "--camera-size", "320x240,", "--", "true"}, "320x240,"},
        {{"run", "--camera-status", "1,x", "--", "true"}, "1,x"},
        {{"run", "--camera-fps", "-1", "--", "true"}, "-1"},
        {{"run", "--camera-fps", "fast", "--", "true"}, "fast"},
        {{"run", "--camera-source", "nosuchpattern", "--", "true"}, "nosuchpattern"},
        {{"run", "--camera-source", "missing.png", "--", "true"}, "missing.png"},
        {{"run", "--codec-in", "missing.wav", "--", "true"}, "missing.wav"},
        {{"run", "--read-chunk", "0", "--", "true"}, "--read-chunk"},
        {{"run", "--camera-fps", "0.001", "--", "true"}, "0.001"},
        {{"run", "--trace", "no-such-dir/t.jsonl", "--", "true"}, "no-such-dir/t.jsonl"},
        {{"run", "--shim", "no-such-shim.so", "--", "true"}, "no-such-shim.so"},
        {{"run", "--bogus", "--", "true"}, "--bogus"},
        {{"run"}, "PROGRAM"},
        {{"run", "--key", "1", "--"}, "PROGRAM"},
        {{"press", "256"}, "256"},
        {{"dip", "0x1ff"}, "0x1ff"},
        {{"dip"}, "value"},
        {{"fly"}, "fly"},
        {{}, "subcommand"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{VBOARD_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const auto &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        auto r = testsupport::run_process(argv);
        EXPECT_EQ(r.status, 2) << r.err;
        // The message has to name the offending value or option, so that the user can tell which
        // of several arguments was refused.
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        // Position 0 is required: the message must begin with the program's name, with nothing
        // printed before it.
        EXPECT_EQ(r.err.rfind("vboard: ", 0), 0u) << r.err;
    }
}

TEST(VboardArguments, EverythingAfterTheDoubleDashIsTheProgramsOwn)
{
    // A repeatable option right before "--" must not take the program's options.
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--absent", "codec", "--key", "1", "--",
                                       "/bin/echo", "-i", "x", "--key", "--"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the first "--" ends vboard's options. The later --key and "--" are printed by echo,
    // which shows they were passed on untouched.
    EXPECT_EQ(r.out, "-i x --key --\n");
}

TEST(VboardArguments, HelpListsTheCameraPatterns)
{
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *name : {"ramp", "bars", "checker", "moving", "counter"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

// The child of the board process (the program), from /proc.
int child_of(int pid)
{
    // The kernel lists the children as numbers separated by spaces, and the first is taken. If
    // there is none, the read fails and -1 remains.
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    int child = -1;
    f >> child;
    return child;
}

TEST_F(VboardRun, NothingIsLeftBehindAfterASignal)
{
    struct Case {
        const char *what;
        bool to_program; // signal the program itself, else vboard
        int sig;
    } cases[] = {{"vboard gets SIGTERM", false, SIGTERM},
                 {"vboard gets SIGINT", false, SIGINT},
                 {"the program is killed", true, SIGKILL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.env = env();
        // Each signal gets its own trace file. With a shared one, the wait below could find the
        // open recorded by the case before and send the signal too early.
        std::string path = files_.file(std::string("trace-") + std::to_string(c.sig) + ".jsonl");
        testsupport::BackgroundProcess board(
            {VBOARD_BIN, "run", "--trace", path, "--", PROBE_BIN, "open:lcd", "open:cmos", "pause"},
            o);
        ASSERT_TRUE(wait_for([&] { return trace_has(path, "\"cmos\",\"op\":\"open\""); }));
        // Has to be looked up while the board is alive; once it has ended, its entry in /proc is
        // gone.
        int program = child_of(board.pid());
        ASSERT_GT(program, 0);
        kill(c.to_program ? program : board.pid(), c.sig);
        auto r = board.wait(std::chrono::seconds(15));
        EXPECT_FALSE(r.timed_out);
        // Gives 143 for SIGTERM, 130 for SIGINT and 137 for SIGKILL, no matter which of the two
        // processes got the signal.
        EXPECT_EQ(r.status, 128 + c.sig) << r.err;
        EXPECT_FALSE(dir_has_boards(boards_.path())) << "a board directory was left behind";
        // Signal 0 delivers nothing and only tests whether the process exists. ESRCH also rules
        // out a zombie, so the program must have been reaped.
        EXPECT_TRUE(kill(program, 0) != 0 && errno == ESRCH) << "the program still runs";
    }
}

TEST_F(VboardRun, SignalsTheCallerIgnoresStayIgnoredForTheProgram)
{
    // A shell's background job ignores SIGINT; the program on the board must too.
    RunOptions o;
    o.env = env();
    std::string command =
        std::string("trap '' INT; exec '") + VBOARD_BIN + "' run -- '" + PROBE_BIN + "' sigint";
    auto ignored = testsupport::run_process({"/bin/sh", "-c", command}, o);
    EXPECT_EQ(ignored.status, 0) << ignored.err;
    EXPECT_EQ(ignored.out, "sigint survived\n");
    // The counterpart without the trap: the same step must now end the program, or the first half
    // would prove nothing.
    auto r = run({}, {"sigint"});
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.out, "");
}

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
    // The temporary directory belongs to this test and one board is running, so the entry found is
    // that board's directory.
    for (const auto &e : std::filesystem::directory_iterator(boards_.path()))
        dir = e.path().string();
    ASSERT_FALSE(dir.empty());
    // The directory must be open to its owner alone, mode 0700.
    EXPECT_EQ((std::filesystem::status(dir).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
    // dip finds the newest board of the user; press is told which.
    auto dip = testsupport::run_process({VBOARD_BIN, "dip", "0x33"}, o);
    // The switches have to be set before the key is pressed: the key releases the program, which
    // then reads them at once and ends.
    EXPECT_EQ(dip.status, 0) << dip.err;
    // Runs without the test's environment, so --board is what leads it to the right board.
    auto press = testsupport::run_process({VBOARD_BIN, "press", "9", "--board", dir});
    EXPECT_EQ(press.status, 0) << press.err;
    auto r = board.wait(std::chrono::seconds(15));
    ASSERT_EQ(r.status, 0) << r.err;
    // Key 9 comes in the second byte, 0009, and the switches 0x33 in the first, 3300.
    EXPECT_EQ(r.out, "open lcd 0\nioctl lcd 0x80027861 0 0009\nioctl lcd 0x80027850 0 3300\n");
    auto t = trace();
    ASSERT_EQ(select(t, "board", "dip").size(), 1u);
    EXPECT_EQ(select(t, "board", "dip")[0]["value"], 0x33);
    EXPECT_FALSE(dir_has_boards(boards_.path()));
}

TEST_F(VboardRun, PressWithoutABoardSaysSo)
{
    RunOptions o;
    o.env = env();
    o.env.push_back("VBOARD_DIR=");
    auto r = testsupport::run_process({VBOARD_BIN, "press"}, o);
    // Status 1 sets this apart from the status 2 that bad arguments give.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no running board"), std::string::npos) << r.err;
}

// --- Media at exit ----------------------------------------------------------------------

// A 16-bit mono PCM WAV file of samples at rate.
std::string wav_file(const std::vector<std::int16_t> &samples, std::uint32_t rate)
{
    // 44 bytes of header and two for each sample: 8000 samples make 16044 bytes.
    std::vector<std::uint8_t> b(44 + 2 * samples.size());
    auto put = [&](std::size_t at, const char *four) { std::memcpy(b.data() + at, four, 4); };
    put(0, "RIFF");
    // The RIFF length leaves out the tag and the length field themselves, so a file of 16044 bytes
    // stores 16036.
    tobrin_put_le32(b.data() + 4, static_cast<std::uint32_t>(b.size() - 8));
    put(8, "WAVE");
    put(12, "fmt ");
    tobrin_put_le32(b.data() + 16, 16);
    tobrin_put_le16(b.data() + 20, 1); // PCM
    tobrin_put_le16(b.data() + 22, 1); // mono
    tobrin_put_le32(b.data() + 24, rate);
    // Bytes per second: one channel of two bytes, so 8000 samples a second need 16000.
    tobrin_put_le32(b.data() + 28, rate * 2);
    tobrin_put_le16(b.data() + 32, 2);
    tobrin_put_le16(b.data() + 34, 16);
    put(36, "data");
    tobrin_put_le32(b.data() + 40, static_cast<std::uint32_t>(2 * samples.size()));
    for (std::size_t i = 0; i < samples.size(); ++i)
        tobrin_put_le16(b.data() + 44 + 2 * i, static_cast<std::uint16_t>(samples[i]));
    return std::string(b.begin(), b.end());
}

// The samples of a 16-bit mono WAV file: those of its data chunk.
std::vector<std::int16_t> wav_samples(const std::string &file)
{
    std::vector<std::int16_t> out;
    auto at = file.find("data");
    // The tag and its length take 8 bytes. Without this check, reading the length below could run
    // past the end of the file.
    if (at == std::string::npos || at + 8 > file.size())
        return out;
    auto bytes = reinterpret_cast<const std::uint8_t *>(file.data());
    // The length field counts bytes, and a sample has two: 4000 means 2000 samples.
    std::size_t n = tobrin_get_le32(bytes + at + 4) / 2;
    // The second condition stops at the last whole sample in the file if the length field claims
    // more than is there.
    for (std::size_t i = 0; i < n && at + 8 + 2 * i + 1 < file.size(); ++i)
        out.push_back(static_cast<std::int16_t>(tobrin_get_le16(bytes + at + 8 + 2 * i)));
    return out;
}

TEST_F(VboardRun, CodecRecordsItsInputAndPlaysItBack)
{
    std::vector<std::int16_t> input(8000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::int16_t>(static_cast<int>((i * 37) % 20000) - 10000);
    std::string in = files_.file("in.wav");
    std::string out = files_.file("out.wav");
    {
        // The block closes the file, so it is complete on disk when the board opens it.
        std::ofstream f(in, std::ios::binary);
        f << wav_file(input, 8000);
    }
    auto r = run({"--clock", "virtual", "--codec-in", in, "--codec-out", out},
                 {"open:codec", "ioctlarg:codec:CODEC_REC_START:0", "sleep:250000",
                  "ioctlarg:codec:CODEC_REC_STOP:0", "ioctlarg:codec:CODEC_PLAY_START:0",
                  "sleep:500000", "ioctlarg:codec:CODEC_PLAY_STOP:0", "close:codec"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto played = wav_samples(testsupport::read_file(out));
    // A quarter of a second at 8000 a second was recorded, and played back as it came in.
    ASSERT_GE(played.size(), 2000u);
    // The few samples above 2000 leave room for the time the calls take. The limit also matters
    // for std::equal below, which reads as many values from input as were played and needs input
    // to be at least as long.
    ASSERT_LE(played.size(), 2010u);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), input.begin()));
}

TEST_F(VboardRun, LcdPictureAndCodecSoundAreWrittenAtExit)
{
    std::string png = files_.file("lcd.png");
    std::string wav = files_.file("out.wav");
    // Two hex digits for each byte of the bitmap, so every bit is set.
    std::string bitmap(2 * LCD_BITMAP_SIZE, 'f'); // every dot black
    auto r = run({"--clock", "virtual", "--lcd-png", png, "--codec-out", wav},
                 {"open:lcd", "ioctl:lcd:LCD_DRAW_BITMAP:" + bitmap, "open:codec",
                  "ioctlarg:codec:CODEC_REC_START:0", "sleep:250000",
                  "ioctlarg:codec:CODEC_REC_STOP:0", "ioctlarg:codec:CODEC_PLAY_START:0",
                  "sleep:500000", "ioctlarg:codec:CODEC_PLAY_STOP:0"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string p = testsupport::read_file(png);
    // The picture's width lies at offset 16 and takes four bytes, so the file has to be longer
    // than that before it is read.
    ASSERT_GT(p.size(), 24u);
    EXPECT_EQ(p.substr(1, 3), "PNG");
    // PNG stores the width as 00 00 00 80. Read as little-endian, the last byte becomes the
    // highest, which gives 0x80000000.
    EXPECT_EQ(tobrin_get_le32(reinterpret_cast<const std::uint8_t *>(p.data()) + 16), 0x80000000u)
        << "width 128, big-endian";
    std::string w = testsupport::read_file(wav);
    ASSERT_GT(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(w.substr(8, 4), "WAVE");
    // A quarter of a second at the codec's rate, 16-bit: 2000 samples played.
    EXPECT_GE(w.size(), 44u + 2 * 2000u);
}

} // namespace
