// pcapp against test boards on loopback: the good path, each way a board can misbehave,
// several boards at once, signals, and the exit statuses.
#include "case_name.h"
#include "fifo_reader.h"
#include "pcapp_runner.h"
#include "picture_file.h"
#include "process_runner.h"
#include "test_board.h"
#include "tobrin/camera.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace pcapp_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
// The tables' rows shown by name: those at file scope by this, those of the unnamed
// namespace by the one there.
using testsupport::PrintTo;

namespace
{

using testsupport::PrintTo;

// A plain substring search, case and spacing included. An empty part is found in any text, so a
// table row must name some words in its message for the check to mean anything.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The grey pixels of a saved frame; none when it is not a one-channel picture.
std::vector<uint8_t> load_image(const std::string &path, int &w, int &h)
{
    // The picture is read whatever its file type, so the pgm and png runs share this path. A file
    // that cannot be loaded and one with several channels give the same empty result.
    auto picture = testsupport::load_picture(path);
    if (!picture || picture->channels != 1)
        return {};
    // The sizes are written only on success. Callers set theirs to 0 first, so a missing frame
    // shows as a width of 0 against 320 and as an empty pixel list.
    w = picture->width;
    h = picture->height;
    return picture->pixels;
}

// Parses without exceptions: the null argument is the parser callback and the false turns throwing
// off. Broken or empty text gives a discarded value instead, so callers check is_discarded()
// before they index into the report.
nlohmann::json load_json(const std::string &path)
{
    auto text = testsupport::read_file(path);
    return nlohmann::json::parse(text, nullptr, false);
}

// Polls until the board has received at least n messages or the deadline passes.
bool wait_for_messages(TestBoard &board, size_t n, std::chrono::milliseconds deadline = 10s)
{
    // The steady clock keeps the deadline independent of changes to the system time. The count n
    // is a floor: a streaming board may have gone past it by the time the caller acts, so tests
    // compare later counts with "at least".
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (board.messages().size() >= n)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The list is taken by value, so the caller's own arguments stay as they were. Port 0 lets the
// kernel pick a free port, which keeps tests from colliding; the real number is then asked of
// PcappRun::port(), where 0 means that pcapp never listened.
std::vector<std::string> with_listen(std::vector<std::string> args)
{
    args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
    return args;
}

// What a run of pcapp against a single test board left.
struct OneBoardRun {
    testsupport::RunResult result;
    std::vector<testsupport::PcMessage> messages; // all the board received, in order
    bool saw_close = false;                       // pcapp closed the board's connection
};

// Runs pcapp with these arguments, listening on a free port, against one test board that
// follows the script. A pcapp that never listens meets no board; its result says why.
OneBoardRun run_with_one_board(const std::vector<std::string> &args, BoardScript script = {},
                               std::chrono::milliseconds deadline = 30s)
{
    // The order matters: pcapp must be listening before the board is made, because the board needs
    // the port. Then pcapp is waited for, and the board is joined before its record is read, so
    // that the messages and the close flag are those of the finished exchange.
    PcappRun pcapp(with_listen(args));
    const uint16_t port = pcapp.port();
    if (port == 0) {
        // The short wait collects what pcapp wrote before it gave up. Its error text is kept
        // behind the added line, so a failing test prints the cause.
        OneBoardRun run{pcapp.wait(5s), {}, false};
        run.result.err = "pcapp never listened\n" + run.result.err;
        // No test expects -1, so a run that never listened cannot pass for one of the real
        // statuses 0 to 3.
        run.result.status = -1;
        return run;
    }
    TestBoard board(port, script);
    OneBoardRun run{pcapp.wait(deadline), {}, false};
    board.join();
    run.messages = board.messages();
    run.saw_close = board.saw_close();
    return run;
}

} // namespace

class GoodBoard : public testing::TestWithParam<std::string>
{
};

// Follows one complete run from four sides: the messages the board received, the files saved, the
// JSON report and the printed summary. All four must agree on five frames.
TEST_P(GoodBoard, FramesArriveWholeAndAreSavedAndReported)
{
    const std::string format = GetParam();
    testsupport::TempDir dir;
    const auto run = run_with_one_board({"--frames", "5", "--option", "3", "--setting", "77",
                                         "--out", dir.file("frames"), "--format", format,
                                         "--report", dir.file("report.json")});
    const auto &r = run.result;
    const auto &msgs = run.messages;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err << r.out;

    // Start, five captures, stop, nothing else.
    ASSERT_EQ(msgs.size(), 7u);
    EXPECT_EQ(msgs[0].command, CCM_CMD_START);
    EXPECT_EQ(msgs[0].option, 3);
    EXPECT_EQ(msgs[0].setting, 77);
    EXPECT_EQ(msgs[0].width, 320);
    EXPECT_EQ(msgs[0].height, 240);
    // The captures are checked only for being neither start nor stop. With the count of 7 fixed
    // above, indexes 1 to 5 are the captures and index 6 is the stop.
    for (size_t i = 1; i <= 5; ++i) {
        EXPECT_NE(msgs[i].command, CCM_CMD_START) << i;
        EXPECT_NE(msgs[i].command, CCM_CMD_STOP) << i;
    }
    EXPECT_EQ(msgs[6].command, CCM_CMD_STOP);

    // The board's folder is named from its number and its address, so the first board on loopback
    // gets board-1-127.0.0.1. The frame files inside count from 1 with six digits, as in
    // frame-000001.pgm.
    auto folder = fs::path(dir.file("frames")) / "board-1-127.0.0.1";
    for (unsigned n = 1; n <= 5; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06u.%s", n, format.c_str());
        int w = 0, h = 0;
        auto pixels = load_image((folder / name).string(), w, h);
        EXPECT_EQ(w, 320) << name;
        EXPECT_EQ(h, 240) << name;
        // The expected picture is computed from the frame number n, so this compares each file
        // with its own frame and not just with some picture of the right size.
        EXPECT_EQ(pixels, test_picture(Picture::moving, n, 320, 240)) << name;
    }
    // One past the last frame asked for: nothing may be saved beyond --frames.
    EXPECT_FALSE(fs::exists(folder / ("frame-000006." + format)));

    auto report = load_json(dir.file("report.json"));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_status"], 0);
    ASSERT_EQ(report["boards"].size(), 1u);
    EXPECT_EQ(report["boards"][0]["frames"], 5);
    // One byte a pixel: 320 x 240 = 76800 bytes a frame, and 384000 for the five.
    EXPECT_EQ(report["boards"][0]["bytes"], 5 * 76800);
    EXPECT_EQ(report["boards"][0]["outcome"], "completed");
    EXPECT_TRUE(report["boards"][0]["latency_ms"]["max"].is_number());
    EXPECT_TRUE(contains(r.out, "board 1 127.0.0.1:")) << r.out;
    EXPECT_TRUE(contains(r.out, "overall: 1 of 1 boards, 5 frames")) << r.out;
    // Escape and an opening bracket start a terminal control sequence. The test captures stdout,
    // so pcapp must find that it is not writing to a terminal and leave the live display out.
    EXPECT_FALSE(contains(r.out, "\x1b[")) << "no live progress when stdout is not a terminal";
}

// The lambda makes the format the last part of the test's name, so a failure tells whether pgm or
// png broke.
INSTANTIATE_TEST_SUITE_P(Formats, GoodBoard, testing::Values("pgm", "png"),
                         [](const auto &p) { return std::string(p.param); });

// One row of the table below: how the board behaves, the arguments pcapp gets besides --listen and
// --report, the exit status and words that must be printed.
struct BoardCase {
    const char *name;
    BoardScript script;
    std::vector<std::string> args;
    int status;
    std::string says; // on standard error or standard output
};

class BoardCases : public testing::TestWithParam<BoardCase>
{
};

// Runs one row and compares the status and the message. Rows with status 3, where the board itself
// failed, are also checked for the closed connection and for a report that tells the same story.
TEST_P(BoardCases, ExitStatusAndMessage)
{
    const auto &c = GetParam();
    testsupport::TempDir dir;
    auto args = c.args;
    // The report path can be added only here, because the temporary folder does not exist yet when
    // the table is built.
    args.insert(args.end(), {"--report", dir.file("report.json")});
    const auto run = run_with_one_board(args, c.script);
    const auto &r = run.result;
    ASSERT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err << r.out;
    // Both streams are joined because board faults are told on standard error, while check results
    // such as "contrast ok" stand in the summary on standard output.
    EXPECT_TRUE(contains(r.err + r.out, c.says)) << c.name << "\n" << r.err << r.out;
    if (c.status == 3) {
        EXPECT_TRUE(contains(r.err, "; connection closed")) << r.err;
        // Boards that close their own end (mid-frame, or on the stop message) see no close.
        if (c.script.misbehaviour != Misbehaviour::close_mid_frame &&
            c.script.misbehaviour != Misbehaviour::extra_late) {
            EXPECT_TRUE(run.saw_close) << "pcapp closed the connection";
        }
        auto report = load_json(dir.file("report.json"));
        ASSERT_FALSE(report.is_discarded());
        // The status is held twice, in the process's exit and in the report, and the two must
        // match. The outcome and the list of failures must show the fault as well.
        EXPECT_EQ(report["exit_status"], 3);
        EXPECT_NE(report["boards"][0]["outcome"], "completed");
        EXPECT_FALSE(report["boards"][0]["failures"].empty());
    }
}

// A default frame is 320x240, 76800 bytes. The 2 in the too_few, too_many and close_mid_frame
// scripts is the frame that goes wrong: half of it is 38400 bytes, a third 25600. A 160x120 frame
// is 19200 bytes, too short for the default size, while a default frame overruns a request for
// 160x120. Of three black frames all three fail; of three still ones only two do, since the first
// has no frame before it to equal. Failed checks give status 1, failed boards 3, and a check that
// is switched off cannot fail the run.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardCases,
    testing::Values(BoardCase{"early_bytes",
                              {Misbehaviour::early_bytes},
                              {"--frames", "3"},
                              3,
                              "sent 5 bytes before it was asked for a frame"},
                    BoardCase{"too_few",
                              {Misbehaviour::too_few, 2},
                              {"--frames", "3", "--timeout", "0.5"},
                              3,
                              "sent only 38400 of the 76800 bytes of frame 2"},
                    BoardCase{"too_many",
                              {Misbehaviour::too_many, 2},
                              {"--frames", "3"},
                              3,
                              "sent more than the 76800 bytes of frame 2"},
                    BoardCase{"extra_after_last_frame",
                              {Misbehaviour::extra_late, 3},
                              {"--frames", "3"},
                              3,
                              "sent 3 bytes after its last frame"},
                    BoardCase{"closes_mid_frame",
                              {Misbehaviour::close_mid_frame, 2},
                              {"--frames", "3"},
                              3,
                              "closed the connection after 25600 bytes of frame 2"},
                    BoardCase{
                        "never_answers",
                        {Misbehaviour::never_answers},
                        {"--timeout", "0.3"},
                        3,
                        "sent nothing for frame 1 (320x240, 76800 bytes) within 0.3 s (connected, "
                        "never answered)"},
                    BoardCase{"smaller_frames_than_asked",
                              {Misbehaviour::none, 1, Picture::moving, 160, 120},
                              {"--frames", "2", "--timeout", "0.5"},
                              3,
                              "sent only 19200 of the 76800 bytes of frame 1"},
                    BoardCase{"larger_frames_than_asked",
                              {Misbehaviour::none, 1, Picture::moving, 320, 240},
                              {"--frames", "2", "--size", "160x120"},
                              3,
                              "sent more than the 19200 bytes of frame 1"},
                    BoardCase{"black_frames",
                              {Misbehaviour::none, 1, Picture::black},
                              {"--frames", "3"},
                              1,
                              "black FAILED(3)"},
                    BoardCase{"still_frames",
                              {Misbehaviour::none, 1, Picture::still},
                              {"--frames", "3"},
                              1,
                              "frozen FAILED(2)"},
                    BoardCase{"still_frames_without_frozen_check",
                              {Misbehaviour::none, 1, Picture::still},
                              {"--frames", "3", "--checks", "black,contrast"},
                              0,
                              "contrast ok"},
                    BoardCase{"black_frames_without_checks",
                              {Misbehaviour::none, 1, Picture::black},
                              {"--frames", "3", "--checks", "none"},
                              0,
                              "no checks"}),
    testsupport::RowName{});

// The board sends each frame split up, so one read need not hold a whole frame. Comparing the
// saved pixels shows that the pieces were joined in order and that no frame took bytes of its
// neighbour.
TEST(Pcapp, FrameInManyPiecesIsAssembledWhole)
{
    testsupport::TempDir dir;
    const auto r = run_with_one_board({"--frames", "3", "--out", dir.file("frames")},
                                      {Misbehaviour::in_pieces})
                       .result;
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    // The byte total counts pixels, not pieces: 3 x 76800 = 230400.
    EXPECT_TRUE(contains(r.out, "3 frames, 230400 bytes")) << r.out;
    for (unsigned n = 1; n <= 3; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06u.pgm", n);
        int w = 0, h = 0;
        auto pixels =
            load_image((fs::path(dir.file("frames")) / "board-1-127.0.0.1" / name).string(), w, h);
        EXPECT_EQ(pixels, test_picture(Picture::moving, n, 320, 240)) << name;
    }
}

// The --out folder itself is good, so pcapp starts and accepts the board; the failure comes only
// when the board's own folder is to be made. That makes it an output error with status 2, not a
// fault of the board.
TEST(Pcapp, FramesThatCannotBeSavedEndTheBoardWithStatusTwo)
{
    testsupport::TempDir dir;
    fs::create_directories(dir.file("frames"));
    // A file where the board's folder would go.
    std::fclose(std::fopen(dir.file("frames/board-1-127.0.0.1").c_str(), "w"));
    const auto r = run_with_one_board({"--frames", "3", "--out", dir.file("frames"), "--report",
                                       dir.file("report.json")})
                       .result;
    EXPECT_EQ(r.status, 2) << r.err << r.out;
    EXPECT_TRUE(contains(r.err, "cannot create the folder")) << r.err;
    auto report = load_json(dir.file("report.json"));
    ASSERT_FALSE(report.is_discarded());
    // The outcome names the side that failed: "output" stands where a board's own fault would give
    // a word such as "timeout".
    EXPECT_EQ(report["boards"][0]["outcome"], "output");
    EXPECT_EQ(report["result"], "frames could not be saved");
}

// The still picture would fail the frozen check if it ran. Status 0 therefore shows that the check
// is really off, and the missing word "frozen" that the summary does not claim a result for it.
TEST(Pcapp, ChecksThatAreOffAreNotReported)
{
    const auto r = run_with_one_board({"--frames", "2", "--checks", "black"},
                                      {Misbehaviour::none, 1, Picture::still})
                       .result;
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(contains(r.out, "black ok")) << r.out;
    EXPECT_FALSE(contains(r.out, "frozen")) << r.out;
}

// The silent board connects first and holds its connection until its 4 s timeout. The two good
// boards must not queue behind it.
TEST(Pcapp, TwoGoodBoardsAreServedBesideABadOne)
{
    testsupport::TempDir dir;
    PcappRun pcapp(with_listen({"--boards", "3", "--frames", "20", "--timeout", "4", "--report",
                                dir.file("report.json")}));
    uint16_t port = pcapp.port();
    ASSERT_NE(port, 0);
    TestBoard bad(port, {Misbehaviour::never_answers});
    TestBoard good1(port, {});
    TestBoard good2(port, {});
    // The good boards finish while the bad one is still within its deadline.
    EXPECT_TRUE(wait_for_messages(good1, 22, 3500ms));
    // A good board receives 22 messages: the start, 20 captures and the stop. The 3.5 s allowed
    // here is shorter than --timeout 4, so serving the boards one after another would miss it.
    EXPECT_TRUE(wait_for_messages(good2, 22, 3500ms));
    auto r = pcapp.wait();
    for (auto *b : {&bad, &good1, &good2})
        b->join();
    ASSERT_FALSE(r.timed_out);
    // One failed board sets the status of the whole run, even though the other two passed.
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    auto report = load_json(dir.file("report.json"));
    ASSERT_FALSE(report.is_discarded());
    ASSERT_EQ(report["boards"].size(), 3u);
    int completed = 0, timed_out = 0;
    // The boards are told apart by outcome and not by index, because their numbers depend on the
    // order in which pcapp took the connections.
    for (const auto &b : report["boards"]) {
        if (b["outcome"] == "completed") {
            ++completed;
            EXPECT_EQ(b["frames"], 20);
            EXPECT_EQ(b["passed"], true);
        } else if (b["outcome"] == "timeout") {
            ++timed_out;
            EXPECT_EQ(b["frames"], 0);
        }
    }
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(good1.messages().back().command, CCM_CMD_STOP);
    EXPECT_EQ(good2.messages().back().command, CCM_CMD_STOP);
    // The silent board counts as connected but adds no frame: 2 x 20 = 40.
    EXPECT_TRUE(contains(r.out, "overall: 3 of 3 boards, 40 frames")) << r.out;
}

// --frames counts for each size, so two sizes of two frames give start, capture, capture, start,
// capture, capture, stop: seven messages, with the second start at index 3. The connection stays
// open between the sizes, and a single stop ends them both.
TEST(Pcapp, SizesInTurnEachGetAStartMessage)
{
    testsupport::TempDir dir;
    const auto run = run_with_one_board(
        {"--size", "320x240,16x8", "--frames", "2", "--out", dir.file("frames")});
    const auto &r = run.result;
    const auto &msgs = run.messages;
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    ASSERT_EQ(msgs.size(), 7u);
    EXPECT_EQ(msgs[0].command, CCM_CMD_START);
    EXPECT_EQ(msgs[3].command, CCM_CMD_START);
    EXPECT_EQ(msgs[3].width, 16);
    EXPECT_EQ(msgs[3].height, 8);
    EXPECT_EQ(msgs[6].command, CCM_CMD_STOP);
    auto folder = fs::path(dir.file("frames")) / "board-1-127.0.0.1";
    // A saved file with the frame number and size that its picture must have.
    struct Expect {
        const char *file;
        unsigned n;
        uint16_t w, h;
    };
    // Frame numbers run on across sizes: frame 2 is the last at 320x240 and frame 3 the first at
    // 16x8. Were they to start again at 1, the second size would write over the files of the
    // first.
    for (auto e : {Expect{"frame-000002.pgm", 2, 320, 240}, Expect{"frame-000003.pgm", 3, 16, 8},
                   Expect{"frame-000004.pgm", 4, 16, 8}}) {
        int w = 0, h = 0;
        auto pixels = load_image((folder / e.file).string(), w, h);
        EXPECT_EQ(w, e.w) << e.file;
        EXPECT_EQ(h, e.h) << e.file;
        EXPECT_EQ(pixels, test_picture(Picture::moving, e.n, e.w, e.h)) << e.file;
    }
}

class Interrupt : public testing::TestWithParam<int>
{
};

// A signal during a healthy stream is a normal way to end: the board still gets its stop message,
// the summary is printed, and the status is 0.
TEST_P(Interrupt, StreamingEndsWithStopAndSummary)
{
    testsupport::TempDir dir;
    // Without --frames the stream has no end of its own, so the signal is what ends this run.
    PcappRun pcapp(with_listen({}));
    uint16_t port = pcapp.port();
    ASSERT_NE(port, 0);
    TestBoard board(port, {});
    // Ten messages are the start and nine captures, which shows that frames are flowing and the
    // signal does not fall into the setup.
    ASSERT_TRUE(wait_for_messages(board, 10));
    pcapp.signal(GetParam());
    auto r = pcapp.wait(10s);
    board.join();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    auto msgs = board.messages();
    // More captures may have gone out between the count above and the signal, so only the lower
    // bound and the last message are fixed.
    ASSERT_GE(msgs.size(), 10u);
    EXPECT_EQ(msgs.back().command, CCM_CMD_STOP);
    EXPECT_TRUE(contains(r.out, "interrupted")) << r.out;
    EXPECT_TRUE(contains(r.out, "overall: 1 of 1 boards")) << r.out;
}

TEST(Pcapp, BoardsAskedForAreACeilingWhenTheRunIsEndedBeforeThemAll)
{
    // --boards 512 as the main job gives it, one board, then the signal to end: the summary
    // counts the board that came, not "1 of 512".
    PcappRun pcapp(with_listen({"--boards", "512"}));
    ASSERT_NE(pcapp.port(), 0);
    TestBoard board(pcapp.port(), {});
    ASSERT_TRUE(wait_for_messages(board, 5));
    pcapp.signal(SIGTERM);
    auto r = pcapp.wait(10s);
    board.join();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    // The leading newline ties the text to the start of a line. After a signal the count is of the
    // boards that came, in the singular for one, with no "of" and no number asked for.
    EXPECT_TRUE(contains(r.out, "\noverall: 1 board, ")) << r.out;
    EXPECT_FALSE(contains(r.out, "512")) << r.out;
}

// sigabbrev_np gives the name without its prefix, "INT" or "TERM", so SIG is put in front and the
// tests are called SIGINT and SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::Values(SIGINT, SIGTERM),
                         [](const auto &p) { return std::string("SIG") + sigabbrev_np(p.param); });

// The first signal asks for an orderly end, which here would wait for a frame that never comes.
// The second must drop the connection at once.
TEST(Pcapp, SecondSignalClosesAStuckBoardAtOnce)
{
    testsupport::TempDir dir;
    // The 60 s frame timeout is far beyond the 10 s wait below, so a run that ends in time was
    // ended by the signals and not by the timeout.
    PcappRun pcapp(with_listen({"--timeout", "60"}));
    uint16_t port = pcapp.port();
    ASSERT_NE(port, 0);
    TestBoard board(port, {Misbehaviour::never_answers});
    ASSERT_TRUE(wait_for_messages(board, 2)); // start and the first capture
    pcapp.signal(SIGINT);
    // The pause lets pcapp take the first signal. Two pending signals of the same number can merge
    // into one, and then the second would never be seen.
    std::this_thread::sleep_for(100ms);
    pcapp.signal(SIGINT);
    auto r = pcapp.wait(10s);
    board.join();
    ASSERT_FALSE(r.timed_out) << "the second signal must not wait for the frame deadline";
    // Unlike the interrupted streams with status 0, this board had delivered nothing when it was
    // cut off, so it counts as failed.
    EXPECT_EQ(r.status, 3) << "a board that delivered no frame has not passed\n" << r.out;
    EXPECT_TRUE(contains(r.out, "board 1 127.0.0.1:")) << r.out;
    EXPECT_TRUE(contains(r.out, "; interrupted")) << r.out;
    EXPECT_TRUE(board.saw_close());
}

// An interrupt is no success by itself: with no board there is nothing that passed, and the status
// is 3.
TEST(Pcapp, InterruptedBeforeAnyBoardIsAFailure)
{
    testsupport::TempDir dir;
    PcappRun pcapp(with_listen({"--frames", "1"}));
    // A port other than 0 means that pcapp already listens, so the signal meets it waiting for a
    // board and not still starting.
    ASSERT_NE(pcapp.port(), 0);
    pcapp.signal(SIGINT);
    auto r = pcapp.wait(10s);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    EXPECT_TRUE(
        contains(r.out, "overall: 0 boards, 0 frames, 0.0 fps; no board connected (exit 3)"))
        << r.out;
}

TEST(Pcapp, TooFewBoardsWhenTheWaitPassesEndTheRunWithStatusThree)
{
    // No board at all, and one of two: the run ends when --wait passes, the boards that came
    // get the stop message, and the status is 3 whatever they did.
    PcappRun none(with_listen({"--frames", "5", "--wait", "0.3"}));
    auto r = none.wait(10s);
    ASSERT_FALSE(r.timed_out) << "pcapp waited beyond --wait";
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    EXPECT_TRUE(contains(r.err, "pcapp: --wait: 0 of 1 boards connected within 0.3 s; the run "
                                "ends (exit status 3)\n"))
        << r.err;
    // When the wait runs out the summary keeps the number asked for, "0 of 1 boards". After a
    // signal, as in the test before this one, it says only "0 boards".
    EXPECT_TRUE(contains(r.out, "overall: 0 of 1 boards, 0 frames, 0.0 fps; no board connected"))
        << r.out;

    // The one board has no frame limit and behaves well, so it streams until the wait for the
    // second board passes. Its good frames do not lift the status above 3, because a board asked
    // for is missing.
    const auto one = run_with_one_board({"--boards", "2", "--wait", "1"});
    r = one.result;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    EXPECT_TRUE(contains(r.err, "pcapp: --wait: 1 of 2 boards connected within 1 s")) << r.err;
    const auto &messages = one.messages;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().command, CCM_CMD_STOP) << "the board that came got the stop message";
}

TEST(Pcapp, AWaitThatAllBoardsMeetChangesNothing)
{
    // Once the one board is there the wait is met. The 10 s limit for the run is well under the 30
    // s wait, so a pcapp that sat out the wait would show as timed out.
    const auto r = run_with_one_board({"--frames", "3", "--wait", "30"}, {}, 10s).result;
    ASSERT_FALSE(r.timed_out) << "a wait that was met must not hold the run";
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_FALSE(contains(r.err, "--wait")) << r.err;
}

// Tells a check that had nothing to look at from one that passed. Without a frame each check is
// "not run", in the summary and the report alike, and the board has not passed.
TEST(Pcapp, ChecksOfABoardThatSendsNoFrameHaveNotRun)
{
    testsupport::TempDir dir;
    const auto r = run_with_one_board(
                       {"--frames", "3", "--timeout", "0.3", "--report", dir.file("report.json")},
                       {Misbehaviour::never_answers})
                       .result;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    EXPECT_TRUE(contains(r.out, ": no frames; black not run frozen not run contrast not run; "
                                "timeout: sent nothing for frame 1"))
        << r.out;
    // The space in front makes this match a check's result such as "black ok" and not letters
    // inside another word.
    EXPECT_FALSE(contains(r.out, " ok")) << r.out;
    auto report = load_json(dir.file("report.json"));
    ASSERT_FALSE(report.is_discarded());
    const auto &b = report["boards"][0];
    // The whole object is compared, so a missing or an extra check fails too. The outer
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(
        b["check_results"],
        (nlohmann::json{{"black", "not run"}, {"frozen", "not run"}, {"contrast", "not run"}}));
    EXPECT_EQ(b["passed"], false);
}

namespace
{

// The port of pcapp's live view, from "pcapp: live view at http://127.0.0.1:PORT/".
int view_port(const std::string &err)
{
    const std::string line = "pcapp: live view at http://127.0.0.1:";
    const auto at = err.find(line);
    return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + line.size());
}

// The page's key, from the address pcapp printed ("...:PORT/?key=KEY").
std::string view_key(const std::string &err)
{
    const auto at = err.find("/?key=");
    // The 6 is the length of "/?key=", and the key ends before the next space or newline:
    // "/?key=abc (Ctrl-C" gives "abc". If neither follows, the length becomes a huge number and
    // substr stops at the end of the text.
    return at == std::string::npos ? std::string()
                                   : err.substr(at + 6, err.find_first_of(" \n", at) - at - 6);
}

// One lingering run: the board's script, what the page must show afterwards, and the signal that
// ends it. The not_black text is parsed as JSON, so "null" becomes a real null and not a word.
struct LingerCase {
    const char *name;
    BoardScript script;
    int status;
    const char *state;     // the board's state on the page after the run
    const char *not_black; // its "not black" check: true, or null when it never ran
    int signal;            // the one that ends the lingering
};

class Linger : public testing::TestWithParam<LingerCase>
{
};

} // namespace

// With --linger the run's end and the process's end are two events. Between them the page must go
// on serving the last state; after the signal the exit status must still be that of the run.
TEST_P(Linger, TheViewServesTheLastStateUntilASignalAndTheStatusIsTheRuns)
{
    const LingerCase &c = GetParam();
    PcappRun pcapp(
        with_listen({"--frames", "2", "--timeout", "0.3", "--view", "127.0.0.1:0", "--linger"}));
    uint16_t port = pcapp.port();
    ASSERT_NE(port, 0);
    TestBoard board(port, c.script);
    // Waits for the line that pcapp prints once the run is over, and returns what standard error
    // holds by then. The port and the key of the page are read from that same text, since --view
    // asked for port 0.
    const auto said = pcapp.err_once_it_says("until pcapp is interrupted");
    ASSERT_TRUE(said) << pcapp.wait(5s).err;
    board.join();
    EXPECT_TRUE(contains(*said, "pcapp: the run is over; the live view stays at http://127.0.0.1:"))
        << *said;
    // The process id in the advice must be pcapp's own, or the printed kill command would reach
    // something else.
    EXPECT_TRUE(contains(*said, "(Ctrl-C, or kill -TERM " + std::to_string(pcapp.pid()) + ")"))
        << *said;
    const int page_port = view_port(*said);
    ASSERT_GT(page_port, 0) << *said;

    // Well after the run's end, the page still answers with what the run left.
    std::this_thread::sleep_for(300ms);
    httplib::Client page("127.0.0.1", page_port);
    page.set_read_timeout(5s);
    // Sends the key from the printed address as a header with every request this client makes.
    page.set_default_headers({{"X-Action-Key", view_key(*said)}});
    auto boards = page.Get("/api/boards");
    ASSERT_TRUE(boards);
    ASSERT_EQ(boards->status, 200);
    const auto b = nlohmann::json::parse(boards->body)["boards"][0];
    EXPECT_EQ(b["state"], c.state);
    EXPECT_EQ(b["checks"][0]["name"], "not black");
    // A check that never ran must be null on the page, not false: the board that sent nothing was
    // not found to be black.
    EXPECT_EQ(b["checks"][0]["passed"], nlohmann::json::parse(c.not_black));
    ASSERT_TRUE(page.Get("/"));

    pcapp.signal(c.signal);
    auto r = pcapp.wait(10s);
    ASSERT_FALSE(r.timed_out) << "the signal must end the lingering view";
    // The ending signal does not change the result: the silent board keeps its 3 after SIGTERM and
    // the good one its 0 after SIGINT.
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    EXPECT_TRUE(contains(r.out, "overall: 1 of 1 boards")) << r.out;
    // With pcapp gone nothing listens on the port, so the request gives no response at all and the
    // result is false.
    EXPECT_FALSE(page.Get("/api/boards")) << "the page outlived pcapp";
}

// The rows differ in outcome and signal together, so both signals and both a true and a null check
// are covered by two runs. "finished" is the state for the failed board too; the check and the
// exit status tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, Linger,
    testing::Values(LingerCase{"passed_then_SIGINT", {}, 0, "finished", "true", SIGINT},
                    LingerCase{"no_frame_then_SIGTERM",
                               {Misbehaviour::never_answers},
                               3,
                               "finished",
                               "null",
                               SIGTERM}),
    testsupport::RowName{});

// The test holds a port itself and then asks pcapp to listen on it. The socket stays open until
// pcapp has ended, or the address would be free again.
TEST(Pcapp, PortInUseExitsTwoNamingTheAddress)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0 here, so the kernel picks a free one and no fixed number can
    // clash with another program.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    // Fills addr with the port that was picked. It is in network byte order, hence the ntohs when
    // the address is written out.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    std::string where = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    testsupport::TempDir dir;
    // The arguments go in directly, without with_listen, because the address in use is the point
    // here.
    PcappRun pcapp({"--listen", where, "--frames", "1"});
    auto r = pcapp.wait(10s);
    ::close(fd);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "pcapp: --listen: cannot listen (Address already in use), got " +
                                    where + "\n"))
        << r.err;
}

// One command line with its exit status and words to find. It has no name of its own: the test's
// name is made from the arguments.
struct ArgsCase {
    std::vector<std::string> args;
    int status;
    std::string says;
};

// Lets gtest print a failing row as its command line instead of as raw bytes. It stands in the
// namespace of ArgsCase, where gtest's lookup finds it.
static void PrintTo(const ArgsCase &c, std::ostream *os)
{
    for (const auto &a : c.args)
        *os << a << " ";
}

class ProgramArgs : public testing::TestWithParam<ArgsCase>
{
};

// No board takes part: each of these command lines must end pcapp by itself, before it waits for a
// connection.
TEST_P(ProgramArgs, ExitStatusAndMessage)
{
    testsupport::TempDir dir;
    std::fclose(std::fopen(dir.file("blocker").c_str(), "w")); // a file where a folder is asked for
    auto args = GetParam().args;
    // The rows are built before the temporary folder exists, so they write TMP/ for it. An
    // argument that starts with this mark has its four characters cut off and the real folder put
    // in front: "TMP/blocker/sub" becomes blocker/sub inside dir.
    for (auto &a : args)
        if (a.rfind("TMP/", 0) == 0)
            a = dir.file(a.substr(4));
    PcappRun pcapp(args);
    auto r = pcapp.wait(10s);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_TRUE(contains(r.err + r.out, GetParam().says)) << r.err << r.out;
}

// Help is a success with status 0; the bad arguments give 2 and name the option or the value at
// fault. The blocker is a plain file, so no folder can be made below it, and the folder "missing"
// is never created, so a report there cannot be written.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramArgs,
    testing::Values(ArgsCase{{"--help"}, 0, "--timeout"},
                    ArgsCase{{"--size", "3"}, 2, "pcapp: --size: '3' is not WIDTHxHEIGHT"},
                    ArgsCase{{"--listen", "999.1.1.1:20000"}, 2, "'999.1.1.1'"},
                    ArgsCase{{"--wait", "0"},
                             2,
                             "pcapp: --wait: not a plain decimal of seconds above 0 and at most "
                             "1000000, got 0\n"},
                    ArgsCase{{"--out", "TMP/blocker/sub"}, 2, "--out: cannot create the folder"},
                    ArgsCase{{"--report", "TMP/missing/r.json"}, 2, "--report: cannot write"}),
    [](const auto &p) { return testsupport::case_name(p.param.args); });

// The report's frame results, as the lines written so far: one JSON object a line.
static std::vector<nlohmann::json> frame_lines(const std::string &path)
{
    std::vector<nlohmann::json> frames;
    // Works line by line because a report still being written is no complete JSON document and
    // could not be parsed whole.
    for (const auto &line : testsupport::read_lines(path)) {
        // Record lines are those with a brace and the quoted word "frame". The closing quote
        // matters: the line that opens "frame_results" does not match.
        auto start = line.find('{');
        if (start == std::string::npos || line.find("\"frame\"") == std::string::npos)
            continue;
        // Cutting at the last brace drops the comma between records: a line {"board": 1, "frame":
        // 2}, is parsed without its end. A record cut off in the middle of being written fails to
        // parse and is left out.
        auto end = line.rfind('}');
        auto j = nlohmann::json::parse(line.substr(start, end - start + 1), nullptr, false);
        if (!j.is_discarded())
            frames.push_back(j);
    }
    return frames;
}

TEST(PcappReport, FrameResultsAreWrittenAsTheyCome)
{
    // A stream without an end: the report fills while pcapp runs, and the summary comes
    // after the stop.
    testsupport::TempDir dir;
    // Small frames make thousands of records come quickly, and without --frames the stream lasts
    // until the signal. The frozen check is left out of --checks.
    PcappRun pcapp(with_listen(
        {"--size", "64x32", "--report", dir.file("report.json"), "--checks", "black,contrast"}));
    uint16_t port = pcapp.port();
    ASSERT_NE(port, 0);
    TestBoard board(port, {});
    // These are the start and at least 2998 captures. The file may lag behind the stream, since
    // records reach it in blocks, so the test asks for only 100 of them.
    ASSERT_TRUE(wait_for_messages(board, 3000));
    auto early = frame_lines(dir.file("report.json"));
    EXPECT_GE(early.size(), 100u) << "nothing of the report is written while pcapp runs";
    for (size_t i = 0; i < early.size(); ++i) {
        EXPECT_EQ(early[i]["board"], 1);
        // Records are counted from 1 without a gap, so the one at index 0 is frame 1. This must
        // hold for the unfinished file as well as for the finished one.
        EXPECT_EQ(early[i]["frame"], i + 1);
    }
    pcapp.signal(SIGINT);
    auto r = pcapp.wait(10s);
    board.join();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    auto report = load_json(dir.file("report.json"));
    ASSERT_FALSE(report.is_discarded()) << "the finished report is one JSON document";
    ASSERT_EQ(report["boards"].size(), 1u);
    const auto &results = report["frame_results"];
    EXPECT_EQ(results.size(), report["boards"][0]["frames"].get<size_t>());
    EXPECT_GT(results.size(), early.size() - 1);
    // The last record's number equals the count of records, so none was lost between the early
    // part and the end.
    EXPECT_EQ(results.back()["frame"], results.size());
    EXPECT_EQ(results[0]["width"], 64);
    EXPECT_EQ(results[0]["height"], 32);
    EXPECT_TRUE(results[0]["latency_ms"].is_number());
}

TEST(PcappReport, SeveralBoardsAndTheirFailedChecks)
{
    // Two boards at once; one sends the same picture every time, so every frame after its
    // first fails the frozen check.
    testsupport::TempDir dir;
    PcappRun pcapp(with_listen({"--boards", "2", "--frames", "30", "--size", "32x16", "--report",
                                dir.file("report.json")}));
    uint16_t port = pcapp.port();
    ASSERT_NE(port, 0);
    TestBoard moving(port, {});
    // Waiting for the first board's start message makes sure that it is board 1 before the second
    // one connects. The checks below rely on the still board being board 2.
    ASSERT_TRUE(wait_for_messages(moving, 1));
    TestBoard still(port, {Misbehaviour::none, 1, Picture::still});
    auto r = pcapp.wait();
    moving.join();
    still.join();
    // Both boards delivered all their frames, so neither failed as a board; the failed check alone
    // gives status 1.
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    auto report = load_json(dir.file("report.json"));
    ASSERT_FALSE(report.is_discarded());
    // The records of two boards served at once can be mixed in the report. Sorting them by board
    // keeps their order within each, and that order is what must count from 1 to 30.
    std::map<int, std::vector<nlohmann::json>> by_board;
    for (const auto &f : report["frame_results"])
        by_board[f["board"].get<int>()].push_back(f);
    ASSERT_EQ(by_board.size(), 2u);
    for (auto &[board, frames] : by_board) {
        ASSERT_EQ(frames.size(), 30u) << "board " << board;
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i]["frame"], i + 1) << "board " << board;
    }
    // The first still frame has nothing before it to equal and passes; from the second on each one
    // repeats its predecessor.
    EXPECT_TRUE(by_board[2][0]["failed"].empty());
    EXPECT_EQ(by_board[2][1]["failed"], nlohmann::json::array({"frozen"}));
    const auto &still_board = report["boards"][1];
    // Frames 2 to 30 fail: 30 - 1 = 29.
    EXPECT_EQ(still_board["check_failures"]["frozen"], 29);
    // The summary names the first frame that failed, not every one.
    ASSERT_EQ(still_board["failures"].size(), 1u);
    EXPECT_EQ(still_board["failures"][0]["frame"], 2);
    EXPECT_EQ(still_board["failures"][0]["check"], "frozen");
    EXPECT_TRUE(report["boards"][0]["failures"].empty());
}

// One run whose report cannot be written, with the exit status that must win.
struct UnwritableReport {
    const char *name;
    BoardScript script;
    int status;
};

class PcappUnwritableReport : public testing::TestWithParam<UnwritableReport>
{
};

// The exit statuses have a rank: a failed board (3) stands above output that could not be written
// (2), and that above a failed check (1).
TEST_P(PcappUnwritableReport, ExitStatusKeepsItsRank)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node (mknod) to stand for a full disk needs root";
    testsupport::TempDir dir;
    const std::string full = dir.file("full");
    // On Linux this character device is the one known as /dev/full: it can be opened, but each
    // write fails for lack of space. The error thus comes while the report is written and not when
    // its path is checked.
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const auto r = run_with_one_board({"--frames", "3", "--timeout", "0.5", "--report", full},
                                      GetParam().script)
                       .result;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, GetParam().status) << r.err << r.out;
    EXPECT_TRUE(contains(r.err, "pcapp: --report: cannot write the file (No space left on "
                                "device), got " +
                                    full + "\n"))
        << r.err;
    // The summary must print the final status, with the report's failure already counted in, and
    // not the one the boards alone would have given.
    EXPECT_TRUE(contains(r.out, "(exit " + std::to_string(GetParam().status) + ")")) << r.out;
}

// Without the report's failure the first row would end with 0 and the second with 1; both are
// raised to 2. The third keeps its 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcappUnwritableReport,
    testing::Values(UnwritableReport{"passed_board", {}, 2},
                    UnwritableReport{"failed_check", {Misbehaviour::none, 1, Picture::black}, 2},
                    UnwritableReport{"failed_board", {Misbehaviour::never_answers}, 3}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

class SavedFrameOverSymlink : public testing::TestWithParam<std::string>
{
};

// Saving must put a new file in place of the link. Opening the path for writing would follow it,
// changing the victim or creating the planted file.
TEST_P(SavedFrameOverSymlink, IsReplacedNotFollowed)
{
    // Someone planted symlinks where frames 1 and 2 will go: one to a file of theirs, one
    // to a path that does not exist yet. Neither target is written.
    const std::string ext = GetParam();
    testsupport::TempDir dir;
    auto folder = fs::path(dir.file("frames")) / "board-1-127.0.0.1";
    fs::create_directories(folder);
    dir.write("victim", "keep");
    fs::create_symlink(dir.file("victim"), folder / ("frame-000001." + ext));
    fs::create_symlink(dir.file("planted"), folder / ("frame-000002." + ext));
    const auto r =
        run_with_one_board({"--frames", "2", "--out", dir.file("frames"), "--format", ext}).result;
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "keep");
    EXPECT_FALSE(fs::exists(dir.file("planted")));
    // The names are sorted before they are compared, because a directory is listed in no fixed
    // order. The exact list also catches a temporary file left over from the replacement.
    std::vector<std::string> saved;
    for (const auto &e : fs::directory_iterator(folder))
        saved.push_back(e.path().filename().string());
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"frame-000001." + ext, "frame-000002." + ext}))
        << "no temporary is left beside the frames";
    for (unsigned n = 1; n <= 2; ++n) {
        auto path = folder / ("frame-00000" + std::to_string(n) + "." + ext);
        // symlink_status looks at the entry itself. A plain status would follow a link and could
        // call it a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
        int w = 0, h = 0;
        EXPECT_EQ(load_image(path.string(), w, h), test_picture(Picture::moving, n, 320, 240))
            << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SavedFrameOverSymlink, testing::Values("pgm", "png"),
                         [](const auto &p) { return std::string(p.param); });

// Descriptor limits: pcapp counted with the arguments of a run, then run under prlimit.
class PcappDescriptors : public testing::Test
{
  protected:
    // A skip in SetUp keeps gtest from running the test's body, so the tests can put PRLIMIT_BIN
    // before their command without a check of their own.
    void SetUp() override
    {
        if (std::string(PRLIMIT_BIN).empty())
            GTEST_SKIP() << "prlimit (util-linux) is not installed";
    }

    // The numbers of the descriptors pcapp holds once it listens.
    static std::vector<unsigned> held_at_start(const std::vector<std::string> &args)
    {
        std::vector<unsigned> numbers;
        // A trial run with the same arguments: how many descriptors pcapp needs is measured, not
        // assumed. If it never listens the list stays empty, room_for turns that into 0, and the
        // test stops at its assertion.
        PcappRun pcapp(args);
        if (pcapp.port() == 0)
            return numbers;
        // Each entry of this folder is named after an open descriptor, so the names are the
        // numbers.
        for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pcapp.pid()) + "/fd"))
            numbers.push_back(static_cast<unsigned>(std::stoul(e.path().filename().string())));
        // Only the numbers were wanted, so the trial run is killed outright, and waited for so
        // that it is gone before the real run.
        pcapp.signal(SIGKILL);
        pcapp.wait(5s);
        return numbers;
    }

    // The limit that leaves `free` descriptor numbers beside the open ones (a new
    // descriptor takes the lowest free number, which must be below the limit; free > 0); 0
    // when nothing is open.
    static size_t room_for(const std::vector<unsigned> &open, unsigned free)
    {
        if (open.empty())
            return 0;
        // The free numbers below a limit are the limit minus the open ones below it. That count
        // grows by at most one a step, so it meets any free above 0 exactly. With 0, 1, 2 and 5
        // open and one to spare, limit 4 has three open below it, and 3 + 1 = 4: number 3 is the
        // free one.
        for (unsigned limit = 1;; ++limit) {
            unsigned below = 0;
            for (unsigned fd : open)
                below += fd < limit;
            if (below + free == limit)
                return limit;
        }
    }

    // The command prefix that PcappRun puts before pcapp. Soft and hard limit are both set,
    // because pcapp raises its soft limit to the hard one and would otherwise get out of the
    // narrow limit.
    static std::vector<std::string> limited_to(size_t descriptors)
    {
        std::string n = std::to_string(descriptors);
        return {PRLIMIT_BIN, "--nofile=" + n + ":" + n, "--"};
    }

    // Counts the CPU time, user and system, of children that have ended and been waited for. A run
    // is therefore measured by reading this before it starts and again after its wait.
    static double children_cpu_seconds()
    {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        return s(u.ru_utime) + s(u.ru_stime);
    }
};

TEST_F(PcappDescriptors, BoardsBeyondTheLimitWaitTheirTurn)
{
    // The sanitizers' own checks open pipes: with no descriptor to spare they misreport.
    if (TOBRIN_SANITIZED)
        GTEST_SKIP() << "a sanitized build cannot run with no descriptor to spare";
    // Room for pcapp's own descriptors and one board: three boards connect at once, two of
    // them wait in the listen backlog, and each is served as the one before it leaves.
    testsupport::TempDir dir;
    // The same list goes to the trial run and the real one. The measured limit fits only while
    // both open the same descriptors, so the thread count is fixed too.
    auto args = with_listen(
        {"--boards", "3", "--frames", "20", "--threads", "2", "--report", dir.file("report.json")});
    size_t limit = room_for(held_at_start(args), 1);
    ASSERT_GT(limit, 0u);
    // Read after the trial run has been waited for, so its CPU time is already in the starting
    // value and drops out of the difference.
    double cpu_before = children_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    PcappRun pcapp(args, limited_to(limit));
    uint16_t port = pcapp.port();
    ASSERT_NE(port, 0) << pcapp.wait(5s).err;
    std::vector<std::unique_ptr<TestBoard>> boards;
    for (int i = 0; i < 3; ++i)
        boards.push_back(std::make_unique<TestBoard>(port, BoardScript{Misbehaviour::in_pieces}));
    auto r = pcapp.wait();
    for (auto &b : boards)
        b->join();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = children_cpu_seconds() - cpu_before;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(contains(r.err, "pcapp: cannot accept a board now (Too many open files); boards "
                                "wait until a descriptor is free"))
        << r.err;
    // Waiting boards are late, not lost: all 3 x 20 = 60 frames must come, and the report must
    // hold a record for each.
    EXPECT_TRUE(contains(r.out, "overall: 3 of 3 boards, 60 frames")) << r.out;
    auto report = load_json(dir.file("report.json"));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["frame_results"].size(), 60u);
    // Waiting for a descriptor costs no CPU: a retry at once on every failure keeps a core busy.
    EXPECT_LT(cpu, 0.5 * wall) << cpu << " s of CPU in " << wall << " s";
}

TEST_F(PcappDescriptors, TooFewForItsOwnLoopsIsAClearError)
{
    // The sanitizers' own checks open pipes: with no descriptor to spare they misreport.
    if (TOBRIN_SANITIZED)
        GTEST_SKIP() << "a sanitized build cannot run with no descriptor to spare";
    testsupport::TempDir dir;
    auto args = with_listen({"--boards", "3", "--threads", "2"});
    auto own = held_at_start(args);
    // Guards the subtraction below, and stops here if the trial run never listened. With numbers 0
    // to 9 open, room_for gives 11, and 11 - 4 = 7 allows only 0 to 6: seven descriptors where ten
    // are needed.
    ASSERT_GT(own.size(), 4u);
    // Three descriptors short of what pcapp holds once it listens.
    PcappRun pcapp(args, limited_to(room_for(own, 1) - 4));
    auto r = pcapp.wait(10s);
    ASSERT_FALSE(r.timed_out) << "pcapp started without its event loops";
    // Too few descriptors is an error of the start, so pcapp must end by itself with status 2 and
    // give the system's reason, not go on without part of what it needs.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "pcapp: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "Too many open files")) << r.err;
}

TEST_F(PcappDescriptors, TheSoftLimitIsRaisedToTheHardOne)
{
    // Different soft and hard values, so the 4000 read below as the soft limit can only come from
    // pcapp raising it.
    PcappRun pcapp(with_listen({}), {PRLIMIT_BIN, "--nofile=200:4000", "--"});
    ASSERT_NE(pcapp.port(), 0) << pcapp.wait(5s).err;
    // Must be read before the signal: the folder under /proc goes away with the process.
    std::string limits = testsupport::read_file("/proc/" + std::to_string(pcapp.pid()) + "/limits");
    pcapp.signal(SIGINT);
    pcapp.wait(10s);
    auto line = limits.substr(limits.find("Max open files"));
    // Skips the five letters of "files" in the row's title, so the next two words are the soft and
    // the hard limit. The text runs on to the end of the file, but only those two are taken.
    std::istringstream numbers(line.substr(line.find("files") + 5));
    std::string soft, hard;
    numbers >> soft >> hard;
    EXPECT_EQ(soft, "4000") << line;
    EXPECT_EQ(hard, "4000") << line;
}

// What another process (or user) may have put where pcapp writes: a FIFO, a device, a
// symlink, a folder of its own. None of them makes pcapp block, or write where it should not.
namespace
{

using testsupport::FifoReader;

} // namespace

TEST(PcappOutputs, AReportAtAFifoGoesToItsReaderAndSaysItIsComplete)
{
    testsupport::TempDir dir;
    // The reader is there before pcapp starts; a FIFO that nobody reads is refused, as the next
    // test shows.
    FifoReader reader(dir.file("report"));
    const auto r = run_with_one_board({"--frames", "2", "--report", dir.file("report")}).result;
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    const std::string text = reader.text();
    // The ordered type keeps the members as they stand in the text, so back() is really the last
    // one written. The plain type sorts them by name.
    auto report = nlohmann::ordered_json::parse(text, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << text;
    EXPECT_EQ(report["frame_results"].size(), 2u);
    EXPECT_EQ(report.back(), true) << "the last member, \"complete\"";
    // The closing member is also checked as text, so a reader of the stream can tell a full report
    // by its end without parsing it.
    EXPECT_TRUE(text.ends_with("  \"complete\": true\n}\n")) << text;
    // The FIFO must still be one: putting a new file in its place would leave the reader with
    // nothing.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.file("report"))));
}

TEST(PcappOutputs, AReportAtAFifoWithoutAReaderEndsAtOnceWithStatusTwo)
{
    testsupport::TempDir dir;
    // Opening a FIFO for writing normally blocks until someone reads it. Nobody does here, so the
    // 10 s limit turns such a hang into a failure.
    ASSERT_EQ(mkfifo(dir.file("report").c_str(), 0600), 0);
    testsupport::RunOptions options;
    options.timeout = 10s;
    // No board is started: pcapp must refuse the report's path by itself, before it waits for one.
    const auto r = testsupport::run_process(
        {pcapp_path(), "--listen", "127.0.0.1:0", "--report", dir.file("report")}, options);
    ASSERT_FALSE(r.timed_out) << "pcapp waited for a reader";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "pcapp: --report: cannot write the file (no process reads the "
                                "FIFO), got " +
                                    dir.file("report")))
        << r.err;
}

// A report at a character device node (one made here, as /dev/full: every write fails).
TEST(PcappOutputs, AReportAtADeviceIsWrittenAsItIs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node (mknod) needs root";
    testsupport::TempDir dir;
    ASSERT_EQ(mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    const auto r = run_with_one_board({"--frames", "2", "--report", dir.file("null")}).result;
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    // The device node must stay what it was. Replacing it with a finished file, as is done for a
    // symlink, would destroy it.
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir.file("null"))));
    // Counts the entries of the folder, where the node is the only one: no temporary file was made
    // next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "nothing beside the device";
}

// The link was at the report's path, so the link is what gives way: the victim keeps its text and
// the path then holds a regular file with the report.
TEST(PcappOutputs, AReportAtAPlantedSymlinkReplacesTheLinkNotItsTarget)
{
    testsupport::TempDir dir;
    dir.write("victim", "keep");
    fs::create_symlink(dir.file("victim"), dir.file("report.json"));
    const auto r =
        run_with_one_board({"--frames", "2", "--report", dir.file("report.json")}).result;
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("report.json"))));
    EXPECT_FALSE(load_json(dir.file("report.json")).is_discarded());
}

// A report cut by a kill is no JSON document and lacks its last member.
TEST(PcappOutputs, AReportCutByAKillSaysItIsIncomplete)
{
    testsupport::TempDir dir;
    PcappRun pcapp(with_listen({"--size", "64x32", "--report", dir.file("report.json")}));
    const uint16_t port = pcapp.port();
    ASSERT_NE(port, 0);
    TestBoard board(port, {});
    ASSERT_TRUE(wait_for_messages(board, 3000)); // past the first block of records
    // SIGKILL cannot be caught, so pcapp gets no chance to finish the file. What is read
    // afterwards is what had been written while it ran.
    pcapp.signal(SIGKILL);
    pcapp.wait(10s);
    board.join();
    const std::string text = testsupport::read_file(dir.file("report.json"));
    // The records come first and "complete" last, so a cut file has its opening but not that
    // member. The array is still open, which is why the whole text does not parse either.
    EXPECT_TRUE(text.starts_with("{\n  \"frame_results\": [")) << text.substr(0, 100);
    EXPECT_EQ(text.find("\"complete\""), std::string::npos);
    EXPECT_TRUE(load_json(dir.file("report.json")).is_discarded());
}

// The board's folder inside --out is pcapp's own: a symlink planted at its name (to a place
// of the planter's choosing), or a folder of another user, is refused and nothing is saved.
TEST(PcappOutputs, APlantedBoardFolderIsRefused)
{
    testsupport::TempDir dir;
    fs::create_directories(dir.file("frames"));
    fs::create_directories(dir.file("elsewhere"));
    // Following this link would save the frames in the folder elsewhere. Unlike a link at a
    // frame's or the report's own path, it is not replaced: pcapp refuses it and ends with status
    // 2.
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("frames/board-1-127.0.0.1"));
    auto r = run_with_one_board({"--frames", "2", "--out", dir.file("frames")}).result;
    EXPECT_EQ(r.status, 2) << r.err << r.out;
    EXPECT_TRUE(contains(r.err, "board-1-127.0.0.1: a symlink where the program makes its "
                                "folder, refused"))
        << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
    // The symlink half has been checked by now, for any user. Only the half with a foreign folder
    // is left out without root.
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user needs root to make (chown)";
    // Removes the link itself and not the folder it points to, so a real folder can take the name.
    fs::remove(dir.file("frames/board-1-127.0.0.1"));
    fs::create_directory(dir.file("frames/board-1-127.0.0.1"));
    // The test runs as root here, so the new folder would be root's own. Giving it away makes its
    // owner differ from the user who runs pcapp.
    ASSERT_EQ(chown(dir.file("frames/board-1-127.0.0.1").c_str(), 65534, 65534), 0);
    r = run_with_one_board({"--frames", "2", "--out", dir.file("frames")}).result;
    EXPECT_EQ(r.status, 2) << r.err << r.out;
    EXPECT_TRUE(contains(r.err, "the folder belongs to another user (uid 65534), refused"))
        << r.err;
    // Root could write into the folder whatever its owner, so its staying empty shows that pcapp
    // looked at the owner and did not merely fail to write.
    EXPECT_TRUE(fs::is_empty(dir.file("frames/board-1-127.0.0.1")));
}
