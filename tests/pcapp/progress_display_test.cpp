// The live progress lines: what they say, and that every line drawn is wiped again before a
// message or at the end, so that messages and the summary never land inside them.
#include "case_name.h"
#include "progress_display.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using testsupport::PrintTo;

// Reads the whole file from its start, then goes back to its end, because the display may go on
// drawing to the same FILE after a test has looked at it.
std::string contents(FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fseek(f, 0, SEEK_END);
    return text;
}

// Counts every place where the part starts. The search resumes one character after each match, so
// overlapping matches count too: "aa" is found twice in "aaa".
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Each test declares its Files before the display, so the display is destroyed first and never
// outlives the streams it writes to.
struct Files {
    FILE *out = std::tmpfile();
    FILE *messages = std::tmpfile();
    ~Files()
    {
        std::fclose(out);
        std::fclose(messages);
    }
};

// Connects a board and reports a single frame, whose number and running total are both `frames`.
// The rate is 100 fps for each board, which makes sums over boards easy to foresee. The event
// points at the local peer and frame, so those pointers hold only during the frame_received call.
void feed(pcapp::ProgressDisplay &d, unsigned board, uint64_t frames)
{
    std::string peer = "127.0.0.1:" + std::to_string(40000 + board);
    d.board_connected(board, peer);
    pcapp::FrameResult f;
    f.number = frames;
    f.latency_ms = 1.25;
    pcapp::FrameEvent e;
    e.board = board;
    e.peer = &peer;
    e.frame = &f;
    e.frames_total = frames;
    e.fps = 100.0;
    d.frame_received(e);
}

} // namespace

// Both boards are fed before start, so a drawing can show the two of them from the beginning. The
// message arrives while lines are on the screen, which makes the display wipe them in the middle
// of the run as well as at stop.
TEST(ProgressDisplay, LinesAreDrawnAndAllWipedAgain)
{
    Files files;
    ASSERT_TRUE(files.out && files.messages);
    pcapp::ProgressDisplay display(true, files.out, files.messages);
    feed(display, 1, 12);
    feed(display, 2, 7);
    display.start();
    // Drawing goes on apart from this thread, so the test polls for it. If nothing appears in 5 s
    // the loop ends and the checks below fail with the output shown, instead of the test hanging.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (contents(files.out).find("board 2") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    display.message("pcapp: board 2 went wrong");
    display.stop();

    // Read after stop, so that the wipe of the last drawing is included; otherwise the count of
    // wiped lines could fall short of the lines drawn.
    std::string out = contents(files.out);
    EXPECT_NE(out.find("board 1 127.0.0.1:40001: 12 frames in "), std::string::npos) << out;
    EXPECT_NE(out.find(" s, 100.0 fps, last 1.25 ms\n"), std::string::npos) << out;
    EXPECT_NE(out.find("board 2 127.0.0.1:40002: 7 frames"), std::string::npos) << out;
    // Two lines a drawing; each drawing is wiped line by line.
    EXPECT_EQ(count(out, "\x1b[1A\x1b[2K"), 2 * count(out, "board 1 "));
    EXPECT_EQ(contents(files.messages), "pcapp: board 2 went wrong\n");
}

// The same calls as for a live display, yet nothing may reach `out`, not even an escape sequence.
// Both files are compared whole for that reason.
TEST(ProgressDisplay, NotLiveWritesOnlyMessages)
{
    Files files;
    pcapp::ProgressDisplay display(false, files.out, files.messages);
    feed(display, 1, 3);
    display.start();
    display.message("pcapp: hello");
    display.stop();
    EXPECT_EQ(contents(files.out), "");
    EXPECT_EQ(contents(files.messages), "pcapp: hello\n");
}

// With ten boards, eight get a line of their own and boards 9 and 10 share one. Each was fed 5
// frames of the 40 asked at 100 fps, so that line adds up to 10 of 80 frames and 200.0 fps.
TEST(ProgressDisplay, ManyBoardsAreSummedAfterEightLines)
{
    Files files;
    pcapp::ProgressDisplay display(true, files.out, files.messages, 40);
    for (unsigned b = 1; b <= 10; ++b)
        feed(display, b, 5);
    display.start();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (contents(files.out).find("more boards") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    display.stop();
    std::string out = contents(files.out);
    EXPECT_NE(out.find("board 8 "), std::string::npos) << out;
    // `out` holds every drawing since start, so this fails if board 9 had its own line in any of
    // them.
    EXPECT_EQ(out.find("board 9 "), std::string::npos) << out;
    EXPECT_NE(out.find("board 8 127.0.0.1:40008: 5 of 40 frames in "), std::string::npos) << out;
    EXPECT_NE(out.find("2 more boards: 10 of 80 frames, 200.0 fps\n"), std::string::npos) << out;
}

namespace
{

// RowName and PrintTo both read the field called `name`, so a row type needs one under exactly
// that name.
struct LineCase {
    const char *name;
    pcapp::BoardProgress progress; // connected at T0; finished_at counts from T0 as well
    std::optional<uint64_t> asked;
    std::chrono::milliseconds now; // after T0
    const char *line;
};

class ProgressLines : public testing::TestWithParam<LineCase>
{
};

// A fixed instant in place of the real clock: elapsed times follow from the table alone, and no
// test has to wait.
const auto T0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

// `finished` is an offset from T0; without it the board counts as still streaming and its time
// runs on to `now`.
pcapp::BoardProgress progress(uint64_t frames, double fps, double last_ms,
                              std::optional<std::chrono::milliseconds> finished = std::nullopt)
{
    pcapp::BoardProgress p;
    p.peer = "127.0.0.1:40001";
    p.frames = frames;
    p.fps = fps;
    p.last_latency_ms = last_ms;
    p.connected = T0;
    if (finished) {
        p.finished = true;
        p.finished_at = T0 + *finished;
    }
    return p;
}

} // namespace

TEST_P(ProgressLines, SayFramesOfFramesAskedRateAndElapsedTime)
{
    const LineCase &c = GetParam();
    EXPECT_EQ(pcapp::board_progress_line(1, c.progress, c.asked, T0 + c.now), c.line);
}

// Times are cut, not rounded: 76600 ms reads 1:16, and 2:03:04 with 999 ms more stays 2:03:04. The
// latency is left out as long as no frame has come.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLines,
    testing::Values(
        LineCase{"frames_asked", progress(37, 612.44, 1.5234), 100, std::chrono::milliseconds(3250),
                 "board 1 127.0.0.1:40001: 37 of 100 frames in 3.2 s, 612.4 fps, last 1.52 ms"},
        LineCase{"streaming_without_a_limit", progress(1532, 20, 2), std::nullopt,
                 std::chrono::milliseconds(76600),
                 "board 1 127.0.0.1:40001: 1532 frames in 1:16, 20.0 fps, last 2.00 ms"},
        LineCase{"no_frame_yet", progress(0, 0, 0), 5, std::chrono::milliseconds(400),
                 "board 1 127.0.0.1:40001: 0 of 5 frames in 0.4 s, 0.0 fps"},
        // A finished board's time stops at its end, however long the others take.
        LineCase{"finished", progress(5, 50, 1, std::chrono::milliseconds(120)), 5,
                 std::chrono::milliseconds(9000),
                 "board 1 127.0.0.1:40001: 5 of 5 frames in 0.1 s, 50.0 fps, last 1.00 ms, done"},
        LineCase{"hours", progress(9, 0.5, 1), std::nullopt,
                 std::chrono::milliseconds((2 * 3600 + 3 * 60 + 4) * 1000 + 999),
                 "board 1 127.0.0.1:40001: 9 frames in 2:03:04, 0.5 fps, last 1.00 ms"}),
    testsupport::RowName{});

TEST(ProgressDisplay, ElapsedTimeReadsAsSecondsThenMinutesThenHours)
{
    EXPECT_EQ(pcapp::elapsed_text(0), "0.0 s");
    EXPECT_EQ(pcapp::elapsed_text(59.9), "59.9 s");
    // The double nearest to 2.3 lies slightly below it, so simply cutting the stored value to
    // tenths would give 2.2.
    EXPECT_EQ(pcapp::elapsed_text(2.3), "2.3 s");
    EXPECT_EQ(pcapp::elapsed_text(59.97), "59.9 s") << "never \"60.0 s\"";
    EXPECT_EQ(pcapp::elapsed_text(60), "1:00");
    EXPECT_EQ(pcapp::elapsed_text(605), "10:05");
    EXPECT_EQ(pcapp::elapsed_text(3600), "1:00:00");
    EXPECT_EQ(pcapp::elapsed_text(-1), "0.0 s") << "a clock that went back shows no time";
}
