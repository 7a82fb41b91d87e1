// Exit status from the boards' outcomes, and what the summary and report say.
#include "case_name.h"
#include "frame_checks.h"
#include "run_report.h"

#include <gtest/gtest.h>

using namespace pcapp;

namespace
{

using testsupport::PrintTo;

// A board as it was before any frame arrived.
BoardRecord without_frames(unsigned n, BoardOutcome outcome = BoardOutcome::completed)
{
    BoardRecord r;
    r.board = n;
    r.peer = "127.0.0.1:" + std::to_string(40000 + n);
    r.outcome = outcome;
    // Any outcome other than completed gets an error text, which the summary line prints after the
    // outcome, as in "vanished: went wrong".
    if (outcome != BoardOutcome::completed)
        r.error = "went wrong";
    return r;
}

// Gives a board that sent one frame, whatever its outcome. The count of failed frozen checks is
// set directly, so it can be higher than the number of frames and needs no failing frame to be
// added.
BoardRecord board(unsigned n, BoardOutcome outcome = BoardOutcome::completed,
                  uint64_t failed_frozen = 0)
{
    BoardRecord r = without_frames(n, outcome);
    r.failed_frozen = failed_frozen;
    r.add_frame(FrameResult{1, {320, 240}, 1.0, 0, 0, 255, 70});
    return r;
}

// The names may hold spaces: RowName turns "all passed" into all_passed, since a gtest name takes
// only letters, digits and underscores.
struct StatusCase {
    const char *name;
    std::vector<BoardRecord> records;
    unsigned expected_boards;
    int status;
};

class ExitStatusCases : public testing::TestWithParam<StatusCase>
{
};

} // namespace

// The third argument excuses boards that never came, and nothing else. One good board of 5 passes
// with it and fails without it, no board at all fails either way, and a failed check still decides
// the status.
TEST(ExitStatus, AnInterruptWhileWaitingForMoreBoardsEndsTheWaitOnPurpose)
{
    // The first board finished on its own; the signal came while pcapp waited for the rest.
    std::vector<BoardRecord> served{board(1)};
    EXPECT_EQ(run_exit_status(served, 5, true), EXIT_PASSED);
    EXPECT_EQ(run_exit_status(served, 5, false), EXIT_BOARD_FAILED);
    EXPECT_EQ(run_exit_status({}, 5, true), EXIT_BOARD_FAILED);
    EXPECT_EQ(run_exit_status({board(1, BoardOutcome::completed, 2)}, 5, true), EXIT_CHECK_FAILED);
}

// Leaves out the third argument, so missing boards count against the run unless a record itself is
// marked as interrupted.
TEST_P(ExitStatusCases, Status)
{
    EXPECT_EQ(run_exit_status(GetParam().records, GetParam().expected_boards), GetParam().status)
        << GetParam().name;
}

// The rows cover each outcome alone and then the mixed runs, where the worse status has to win: a
// vanished board outweighs a failed check. Output trouble gives EXIT_USAGE whether or not a frame
// had arrived before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusCases,
    testing::Values(
        StatusCase{"all passed", {board(1), board(2)}, 2, EXIT_PASSED},
        StatusCase{"a check failed",
                   {board(1), board(2, BoardOutcome::completed, 3)},
                   2,
                   EXIT_CHECK_FAILED},
        StatusCase{"protocol", {board(1), board(2, BoardOutcome::protocol)}, 2, EXIT_BOARD_FAILED},
        StatusCase{"timeout", {board(1, BoardOutcome::timeout)}, 1, EXIT_BOARD_FAILED},
        StatusCase{"vanished beats a failed check",
                   {board(1, BoardOutcome::completed, 1), board(2, BoardOutcome::vanished)},
                   2,
                   EXIT_BOARD_FAILED},
        StatusCase{"output", {board(1, BoardOutcome::output)}, 1, EXIT_USAGE},
        StatusCase{"output before the first frame",
                   {without_frames(1, BoardOutcome::output)},
                   1,
                   EXIT_USAGE},
        StatusCase{"no board at all", {}, 1, EXIT_BOARD_FAILED},
        StatusCase{"a board without any frame",
                   {board(1),
                    [] {
                        auto r = without_frames(2);
                        // The interrupt does not excuse this board: having sent no frame, it fails
                        // the run even though its outcome is completed and the other board passed.
                        r.interrupted = true;
                        return r;
                    }()},
                   2,
                   EXIT_BOARD_FAILED},
        StatusCase{"fewer boards than expected", {board(1)}, 2, EXIT_BOARD_FAILED},
        StatusCase{"interrupted before the second board",
                   {[] {
                       auto r = board(1);
                       // The mark on the record explains why the second board is missing. The row
                       // above has the same single board of 2 without the mark, and there the run
                       // fails.
                       r.interrupted = true;
                       return r;
                   }()},
                   2,
                   EXIT_PASSED}),
    testsupport::RowName{});

// The board has both a time-out and 4 failed frozen checks, and the line must show both: the error
// does not hide the check results, nor do they hide the error.
TEST(RunReport, SummaryLineNamesFailedChecksAndErrors)
{
    auto r = board(2, BoardOutcome::timeout, 4);
    // A default CheckSelection has all three checks on: black, frozen and contrast.
    std::string line = board_summary_line(r, CheckSelection{});
    EXPECT_NE(line.find("board 2 127.0.0.1:40002"), std::string::npos) << line;
    EXPECT_NE(line.find("black ok"), std::string::npos) << line;
    EXPECT_NE(line.find("frozen FAILED(4)"), std::string::npos) << line;
    EXPECT_NE(line.find("timeout: went wrong"), std::string::npos) << line;
    // A check that was not selected must not be mentioned at all, not even as ok.
    EXPECT_EQ(board_summary_line(board(1), CheckSelection{false, false, false}).find("black"),
              std::string::npos);
    // With no check selected the line says "no checks", which keeps it apart from "not run" for
    // checks that were selected but had no frame to look at.
    auto none = without_frames(3, BoardOutcome::vanished);
    EXPECT_EQ(board_summary_line(none, CheckSelection{false, false, false}),
              "board 3 127.0.0.1:40003: no frames; no checks; vanished: went wrong");
}

// A board without frames has no failed checks either, so a report that looked only at failure
// counts would call its checks passed. Text and JSON both have to say "not run" instead.
TEST(RunReport, ChecksOfABoardThatSentNoFrameHaveNotRun)
{
    auto vanished = without_frames(3, BoardOutcome::vanished);
    EXPECT_EQ(board_summary_line(vanished, CheckSelection{}),
              "board 3 127.0.0.1:40003: no frames; black not run frozen not run contrast not run; "
              "vanished: went wrong");
    auto interrupted = without_frames(4);
    interrupted.interrupted = true;
    // The members of CheckSelection stand in the order black, frozen, contrast, so this leaves out
    // the frozen check.
    EXPECT_EQ(board_summary_line(interrupted, CheckSelection{true, false, true}),
              "board 4 127.0.0.1:40004: no frames; black not run contrast not run; interrupted");

    Options o;
    o.checks = CheckSelection{true, false, true};
    // The report is handed the exit status and does not have to agree with the records by itself,
    // so the test works it out from the same two boards. Board 4 sent nothing, which makes it
    // EXIT_BOARD_FAILED.
    auto j = run_report_json({board(1, BoardOutcome::completed), interrupted}, o,
                             run_exit_status({board(1), interrupted}, 2));
    EXPECT_EQ(j["exit_status"], EXIT_BOARD_FAILED);
    const auto &sent = j["boards"][0];
    // ordered_json keeps its keys in order and compares them in order, so this fixes the order of
    // the checks as well as their results.
    EXPECT_EQ(sent["check_results"],
              (nlohmann::ordered_json{{"black", "passed"}, {"contrast", "passed"}}));
    EXPECT_EQ(sent["passed"], true);
    const auto &none = j["boards"][1];
    EXPECT_EQ(none["check_results"],
              (nlohmann::ordered_json{{"black", "not run"}, {"contrast", "not run"}}));
    EXPECT_EQ(none["passed"], false) << "a board that sent nothing has not passed";
    // Null and not 0, because no latency was ever measured.
    EXPECT_TRUE(none["latency_ms"].is_null());
}

// A failure in one check must leave the other two as passed. The default options select all three,
// so all three have to appear.
TEST(RunReport, CheckResultsSayWhichFailed)
{
    Options o;
    auto j = run_report_json({board(1, BoardOutcome::completed, 2)}, o, EXIT_CHECK_FAILED);
    EXPECT_EQ(j["boards"][0]["check_results"],
              (nlohmann::ordered_json{
                  {"black", "passed"}, {"frozen", "failed"}, {"contrast", "passed"}}));
}

namespace
{

// A board that streamed `frames` frames from `from` to `to` ms after t0.
BoardRecord streamed(unsigned n, uint64_t frames, std::chrono::steady_clock::time_point t0,
                     int from, int to)
{
    auto r = without_frames(n);
    for (uint64_t i = 1; i <= frames; ++i)
        r.add_frame(FrameResult{i, {320, 240}, 1.0, 0, 0, 255, 70});
    // The times are set by hand after the frames are added, so the rate depends on the chosen
    // spans alone and not on how fast the test runs.
    r.first_request = t0 + std::chrono::milliseconds(from);
    r.last_frame = t0 + std::chrono::milliseconds(to);
    return r;
}

} // namespace

// The overall rate is all frames divided by the time during which at least one board streams, with
// overlaps counted once. One after the other: 150 frames in 0.5 + 0.5 s give 150. Overlapping: 150
// frames from 0 to 1000 ms give 150. One within the other: 150 frames in 1 + 1 s give 75, as the
// short board adds no time. A board without frames adds neither frames nor time.
TEST(RunReport, OverallRateCountsOnlyTimeWhileABoardStreams)
{
    const auto t0 = std::chrono::steady_clock::now();
    struct {
        const char *name;
        std::vector<BoardRecord> records;
        double fps;
    } const cases[] = {
        {"one board", {streamed(1, 50, t0, 0, 500)}, 100.0},
        // The wait for the second board, 9.5 s, is no time of the run's.
        {"one after the other",
         {streamed(1, 50, t0, 0, 500), streamed(2, 100, t0, 10000, 10500)},
         150.0},
        {"overlapping", {streamed(1, 50, t0, 0, 500), streamed(2, 100, t0, 250, 1000)}, 150.0},
        {"one within the other",
         {streamed(1, 100, t0, 0, 1000), streamed(2, 10, t0, 100, 200),
          streamed(3, 40, t0, 3000, 4000)},
         75.0},
        {"and one without frames", {streamed(1, 50, t0, 0, 500), without_frames(2)}, 100.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        auto j = run_report_json(c.records, o, EXIT_PASSED);
        EXPECT_NEAR(j["fps"].get<double>(), c.fps, 1e-6);
        char fps[32];
        // The summary line must show the same rate as the JSON, rounded to one decimal. The
        // semicolon ties the match to the place where the rate ends its part of the line.
        std::snprintf(fps, sizeof fps, "%.1f fps;", c.fps);
        EXPECT_NE(overall_summary_line(c.records, 2, EXIT_PASSED).find(fps), std::string::npos)
            << overall_summary_line(c.records, 2, EXIT_PASSED);
    }
}

// Five frames in 500 ms give 10 fps, and 320 x 240 bytes for each give 384000 bytes. The latencies
// run from 1 to 5 ms, so the median is 3 and the maximum 5.
TEST(RunReport, JsonCarriesCountsLatencyAndFailures)
{
    auto r = without_frames(1);
    auto t0 = std::chrono::steady_clock::now();
    r.first_request = t0;
    r.last_frame = t0 + std::chrono::milliseconds(500);
    for (int i = 1; i <= 5; ++i) {
        FrameResult f;
        f.number = static_cast<uint64_t>(i);
        f.size = {320, 240};
        f.latency_ms = i;
        // Frames 3, 4 and 5 fail the frozen check: the failure count must be 3, while the only
        // entry in "failures" names frame 3.
        f.failed = i >= 3 ? CHECK_FROZEN : 0;
        r.add_frame(f);
    }
    Options o;
    o.frames = 5;
    auto j = run_report_json({r}, o, EXIT_CHECK_FAILED);
    // Written as a plain number, so that a change to the value of EXIT_CHECK_FAILED shows up here;
    // callers of pcapp see the number and not the constant.
    EXPECT_EQ(j["exit_status"], 1);
    EXPECT_EQ(j["result"], "a frame check failed");
    EXPECT_FALSE(j.contains("frame_results")) << "the frames are streamed, not summarised";
    ASSERT_EQ(j["boards"].size(), 1u);
    const auto &b = j["boards"][0];
    EXPECT_EQ(b["peer"], "127.0.0.1:40001");
    EXPECT_EQ(b["frames"], 5);
    EXPECT_EQ(b["bytes"], 5 * 76800);
    EXPECT_DOUBLE_EQ(b["fps"].get<double>(), 10.0);
    // The median may be off by 1 percent, while the maximum below has to be exact.
    EXPECT_NEAR(b["latency_ms"]["median"].get<double>(), 3.0, 0.03);
    EXPECT_DOUBLE_EQ(b["latency_ms"]["max"].get<double>(), 5.0);
    EXPECT_EQ(b["check_failures"]["frozen"], 3);
    EXPECT_EQ(b["passed"], false);
    // One entry for the first frame that failed the check, however many did.
    ASSERT_EQ(b["failures"].size(), 1u);
    EXPECT_EQ(b["failures"][0]["frame"], 3);
    EXPECT_EQ(b["failures"][0]["check"], "frozen");
    EXPECT_EQ(b["failures"][0]["message"], "frame 3 failed the frozen check");
    EXPECT_FALSE(b.contains("frame_results"));
}

// From worst to best: EXIT_BOARD_FAILED, EXIT_USAGE, EXIT_CHECK_FAILED, EXIT_PASSED. A failed
// check and EXIT_USAGE are tried both ways round, because the order of the arguments must not
// matter.
TEST(RunReport, WorseExitStatusRanksBoardOverOutputOverCheck)
{
    EXPECT_EQ(worse_exit_status(EXIT_PASSED, EXIT_USAGE), EXIT_USAGE);
    EXPECT_EQ(worse_exit_status(EXIT_CHECK_FAILED, EXIT_USAGE), EXIT_USAGE);
    EXPECT_EQ(worse_exit_status(EXIT_BOARD_FAILED, EXIT_USAGE), EXIT_BOARD_FAILED);
    EXPECT_EQ(worse_exit_status(EXIT_USAGE, EXIT_CHECK_FAILED), EXIT_USAGE);
    EXPECT_EQ(worse_exit_status(EXIT_PASSED, EXIT_PASSED), EXIT_PASSED);
}

// When the expected number is only an upper limit, the line counts the boards that came ("1
// board", not "1 of 512 boards"). Otherwise it sets them against the number expected. No board at
// all is a failure in both cases.
TEST(RunReport, OverallLineCountsBoardsAsTheRunSawThem)
{
    struct Case {
        std::vector<BoardRecord> records;
        unsigned expected;
        // True when `expected` is a limit and not a number that has to be reached. It goes to both
        // the exit status and the summary line, which have to agree on it.
        bool ceiling;
        const char *starts; // the line up to the frames
        const char *ends;
    };
    const Case cases[] = {
        {{board(1)}, 1, false, "overall: 1 of 1 boards, ", "; passed (exit 0)"},
        {{board(1)}, 512, true, "overall: 1 board, ", "; passed (exit 0)"},
        {{board(1), board(2)}, 512, true, "overall: 2 boards, ", "; passed (exit 0)"},
        {{}, 512, true, "overall: 0 boards, ", "; no board connected (exit 3)"},
        {{}, 2, false, "overall: 0 of 2 boards, ", "; no board connected (exit 3)"},
        {{board(1, BoardOutcome::protocol)},
         1,
         false,
         "overall: 1 of 1 boards, ",
         "; a board failed (exit 3)"},
    };
    for (const auto &c : cases) {
        const int status = run_exit_status(c.records, c.expected, c.ceiling);
        const std::string line = overall_summary_line(c.records, c.expected, status, c.ceiling);
        // rfind with position 0 tries only the start of the line, so this is a starts-with check.
        EXPECT_EQ(line.rfind(c.starts, 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(c.ends)) << line;
    }
    Options o;
    // Both reports have the same exit status, so the result text must come from the records: none
    // at all here, one that failed in the next check.
    EXPECT_EQ(run_report_json({}, o, EXIT_BOARD_FAILED)["result"], "no board connected");
    EXPECT_EQ(run_report_json({board(1, BoardOutcome::protocol)}, o, EXIT_BOARD_FAILED)["result"],
              "a board failed");
}
