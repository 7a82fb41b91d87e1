// The trace's text, byte for byte: the fixed fields, the result and its errno, and the
// fields of every kind of decoded values a model gives, each kind's in the order of their
// names.
#include "models/panel.h"
#include "trace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using namespace vboard;

// Checks the text of trace lines and what a failed write leaves in the file. For the text, cases()
// pairs filled TraceLine values with the expected JSON, and one test formats each without touching
// a file. device_line and device_text build the two sides of most pairs, so their fixed time and
// result must change together. The other test writes through a real Trace in a child process, and
// the parent then reads the file back.
TraceLine device_line(DeviceId dev, const char *op, ReplyExtra extra, std::int64_t ret = 0)
{
    TraceLine line;
    line.t = 1500;
    line.dev = dev;
    line.op = op;
    line.ret = ret;
    line.extra = std::move(extra);
    return line;
}

// The fixed part mirrors device_line: 1500 microseconds print as 0.001500, and the sequence number
// is the 3 the test passes to format. It fits only lines with result 0. The tail brings its own
// leading comma, so an empty one still gives valid JSON.
std::string device_text(const char *dev, const char *op, const std::string &tail)
{
    return std::string(R"({"seq":3,"t":0.001500,"dev":")") + dev + R"(","op":")" + op +
           R"(","ret":0)" + tail + "}";
}

struct Case {
    const char *name;
    TraceLine line;
    std::string text;
};

std::vector<Case> cases()
{
    const std::uint8_t in[] = {0x01, 0xab};
    TraceLine ioctl = device_line(DeviceId::panel, "ioctl", DipRead{90});
    ioctl.req = DIPSW_READ;
    ioctl.name = "DIPSW_READ";
    ioctl.out = std::span<const std::uint8_t>(in);
    // A negative result carries the errno: -EAGAIN is expected as ret -1 with the name EAGAIN
    // beside it.
    TraceLine failed = device_line(DeviceId::camera, "read", {}, -EAGAIN);
    failed.count = 76800;
    // This line and the key, dip and connect lines below set no device and no result: they are
    // expected under "board" and without a ret field. The time 2000001 prints as 2.000001, keeping
    // all six decimals.
    TraceLine sleep;
    sleep.t = 2000001;
    sleep.op = "sleep";
    sleep.us = 1000;
    TraceLine key;
    key.op = "key";
    key.code = 17;
    key.dropped = true;
    TraceLine dip;
    dip.op = "dip";
    dip.value = 0x5a;
    // Index 0 is the rightmost digit in the text. Read from index 3 down, 15, blank, 1 and 0 give
    // "f-10".
    const Panel::Digits digits{0, 1, Panel::DIGIT_BLANK, 15};
    // Static because the line keeps only a pointer to it, which is followed after cases() has
    // returned.
    static const PcConnection mapped{0, InetAddress{{127, 0, 0, 2}, 20000},
                                     InetAddress{{127, 0, 0, 1}, 40123}};
    TraceLine connect;
    connect.op = "connect";
    connect.pc = &mapped;
    // In the text case each byte stands for one character: 0xe9 becomes the UTF-8 pair c3 a9 and
    // 0xff becomes c3 bf, while quote, backslash and control bytes are escaped. The length 7
    // counts the bytes put, not the longer escaped text. Hashes keep their leading zeros, so
    // 0x0123456789abcdef takes sixteen digits.
    return {
        {"ioctl_that_reads", ioctl,
         R"({"seq":3,"t":0.001500,"dev":"lcd","op":"ioctl","req":"0x80027850",)"
         R"("name":"DIPSW_READ","out":"01ab","ret":0,"dip":90})"},
        {"failure", failed,
         R"({"seq":3,"t":0.001500,"dev":"cmos","op":"read","count":76800,"ret":-1,)"
         R"("errno":"EAGAIN"})"},
        {"sleep", sleep, R"({"seq":3,"t":2.000001,"dev":"board","op":"sleep","us":1000})"},
        {"dropped_key", key,
         R"({"seq":3,"t":0.000000,"dev":"board","op":"key","code":17,"dropped":true})"},
        {"dip", dip, R"({"seq":3,"t":0.000000,"dev":"board","op":"dip","value":90})"},
        {"pc_connect", connect,
         R"({"seq":3,"t":0.000000,"dev":"board","op":"connect","asked":"127.0.0.2:20000",)"
         R"("to":"127.0.0.1:40123"})"},
        {"bitmap", device_line(DeviceId::panel, "ioctl", BitmapDrawn{0x0123456789abcdefull}),
         device_text("lcd", "ioctl", R"(,"bitmap_hash":"0123456789abcdef")")},
        {"text_any_bytes",
         device_line(DeviceId::panel, "ioctl", TextPut{"q\"\\\x01\n\xe9\xff", 7, false}),
         device_text("lcd", "ioctl",
                     R"(,"length":7,"text":"q\"\\\u0001\n)"
                     "\xc3\xa9\xc3\xbf\"")},
        {"text_length_mismatch", device_line(DeviceId::panel, "ioctl", TextPut{"abc", 9, true}),
         device_text("lcd", "ioctl", R"(,"length":9,"length_mismatch":true,"text":"abc")")},
        {"leds", device_line(DeviceId::panel, "ioctl", LedsSet{165}),
         device_text("lcd", "ioctl", R"(,"leds":165)")},
        {"key", device_line(DeviceId::panel, "ioctl", KeyGiven{5, 2}),
         device_text("lcd", "ioctl", R"(,"code":5,"waiting":2)")},
        {"keys_cleared", device_line(DeviceId::panel, "ioctl", KeysCleared{3}),
         device_text("lcd", "ioctl", R"(,"discarded":3)")},
        {"digits_from_digit_3", device_line(DeviceId::panel, "ioctl", DigitsSet{digits}),
         device_text("lcd", "ioctl", R"(,"digits":"f-10")")},
        {"camera_started", device_line(DeviceId::camera, "ioctl", CameraStarted{64, 32, 2048}),
         device_text("cmos", "ioctl", R"(,"frame_size":2048,"height":32,"width":64)")},
        {"frame_ready",
         device_line(DeviceId::camera, "ioctl", StatusPolled{2, 7, 0xfedcba9876543210ull}),
         device_text("cmos", "ioctl", R"(,"frame":7,"hash":"fedcba9876543210","status":2)")},
        {"frame_ready_unhashed",
         device_line(DeviceId::camera, "ioctl", StatusPolled{2, 7, std::nullopt}),
         device_text("cmos", "ioctl", R"(,"frame":7,"status":2)")},
        {"busy", device_line(DeviceId::camera, "ioctl", StatusPolled{1, {}, {}}),
         device_text("cmos", "ioctl", R"(,"status":1)")},
        {"frame_piece", device_line(DeviceId::camera, "read", FramePiece{4, 1000, false}),
         device_text("cmos", "read", R"(,"frame":4,"offset":1000)")},
        {"last_frame_piece", device_line(DeviceId::camera, "read", FramePiece{4, 2000, true}),
         device_text("cmos", "read", R"(,"complete":true,"frame":4,"offset":2000)")},
        {"start_ignored", device_line(DeviceId::codec, "ioctl", StartIgnored{}),
         device_text("codec", "ioctl", R"(,"ignored":true)")},
        {"play_started", device_line(DeviceId::codec, "ioctl", PlayStarted{8000}),
         device_text("codec", "ioctl", R"(,"available":8000)")},
        {"sound_stopped", device_line(DeviceId::codec, "ioctl", SoundStopped{801}),
         device_text("codec", "ioctl", R"(,"samples":801)")},
        {"no_extra", device_line(DeviceId::codec, "close", {}), device_text("codec", "close", "")},
    };
}

TEST(Trace, EveryLineIsWrittenByteForByte)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trace::format(3, c.line), c.text);
    }
}

// A disk that fills in the middle of a line (a file size limit stands for it, in a child
// process of its own): the trace ends with the last whole line, and no line follows.
TEST(Trace, AShortWriteLeavesOnlyWholeLines)
{
    // mkstemp replaces the X characters in place, so the string must be writable, and path is
    // taken only afterwards.
    std::string name = (std::filesystem::temp_directory_path() / "trace-full-XXXXXX").string();
    const int fd = mkstemp(name.data());
    const char *path = name.c_str();
    ASSERT_GE(fd, 0);
    constexpr rlim_t LIMIT = 1000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with EFBIG, which the trace can then report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit holds for a whole process, and lowering the hard value too means it can't
        // simply be raised again, so it must not be set in the test program itself.
        const rlimit limit{LIMIT, LIMIT};
        setrlimit(RLIMIT_FSIZE, &limit);
        Trace trace{tobrin::base::UniqueFd(fd)};
        // These print as 48 hex digits, which makes a line longer than 100 characters; forty such
        // lines would be far beyond the 1000 bytes allowed.
        const std::uint8_t bytes[24] = {};
        for (int i = 0; i < 40; ++i) {
            TraceLine line = device_line(DeviceId::camera, "read", {});
            line.out = std::span<const std::uint8_t>(bytes);
            trace.write(line);
        }
        // _exit skips the exit handlers and buffered output copied from the parent, which would
        // otherwise run or appear twice. The exit status is the only result the child hands back.
        _exit(trace.error() == -EFBIG ? 0 : 1);
    }
    ::close(fd);
    int status = 0;
    // The file is complete only once the child has ended, so the wait comes before the read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the error kept: EFBIG";
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::remove(path);
    ASSERT_FALSE(text.empty());
    // A write cut off by the limit fills the file to exactly 1000 bytes, so a smaller size shows
    // that the partial line was taken out again.
    EXPECT_LT(text.size(), LIMIT);
    EXPECT_EQ(text.back(), '\n') << "half a line at the end";
    std::istringstream lines(text);
    std::string line;
    // Numbers must run from 1 without a gap, so a line lost in the middle shows up as well as a
    // broken one.
    for (int seq = 1; std::getline(lines, line); ++seq)
        EXPECT_EQ(nlohmann::json::parse(line, nullptr, false).value("seq", 0), seq) << line;
}

} // namespace
