// The live progress lines: what they say, and that every line drawn is wiped again before a
// message or at the end, so that messages and the summary never land inside them.
#include "progress_display.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

namespace
{

std::string contents(FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    // Reading moved the file position, so it is put back at the end, where the next write appends.
    // C also requires a positioning call between reading and writing the same stream.
    std::fseek(f, 0, SEEK_END);
    return text;
}

// The search resumes one character after each match, so overlapping occurrences count too.
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Files made by tmpfile are deleted when they are closed, so a test leaves nothing behind.
struct Files {
    FILE *out = std::tmpfile();
    FILE *messages = std::tmpfile();
    ~Files()
    {
        std::fclose(out);
        std::fclose(messages);
    }
};

// Reports a board as connected and then sends a single event that carries the running total, so 12
// frames need one call, not twelve. The event points to the local peer and f, which exist only
// until this function returns. Board 1 gets port 40001.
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

TEST(ProgressDisplay, LinesAreDrawnAndAllWipedAgain)
{
    Files files;
    ASSERT_TRUE(files.out && files.messages);
    pcapp::ProgressDisplay display(true, files.out, files.messages);
    feed(display, 1, 12);
    feed(display, 2, 7);
    display.start();
    // The test does not control when a drawing happens, so it polls every 5 ms. After 5 s it gives
    // up, and the expectations below fail instead of the test hanging.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (contents(files.out).find("board 2") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    display.message("pcapp: board 2 went wrong");
    display.stop();

    // Read after stop(), when the last drawing must have been wiped. The wipe sequence moves the
    // cursor up one line and erases it. Each drawing holds "board 1 " once and has two lines, so
    // three drawings, for example, need six wipes.
    std::string out = contents(files.out);
    EXPECT_NE(out.find("board 1 127.0.0.1:40001: 12 frames, 100.0 fps, last 1.25 ms\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("board 2 127.0.0.1:40002: 7 frames"), std::string::npos) << out;
    // Two lines a drawing; each drawing is wiped line by line.
    EXPECT_EQ(count(out, "\x1b[1A\x1b[2K"), 2 * count(out, "board 1 "));
    EXPECT_EQ(contents(files.messages), "pcapp: board 2 went wrong\n");
}

// With the live flag off, connections and frames leave the output file empty, while messages still
// get through, each ended by a newline.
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

// Boards 1 to 8 get a line each. Boards 9 and 10 share one that adds up their figures: 2 x 5 = 10
// frames and 2 x 100.0 = 200.0 fps.
TEST(ProgressDisplay, ManyBoardsAreSummedAfterEightLines)
{
    Files files;
    pcapp::ProgressDisplay display(true, files.out, files.messages);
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
    EXPECT_EQ(out.find("board 9 "), std::string::npos) << out;
    EXPECT_NE(out.find("2 more boards: 10 frames, 200.0 fps\n"), std::string::npos) << out;
}
