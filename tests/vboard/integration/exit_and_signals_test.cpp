// How a board run ends: the program's exit status, a program that cannot start, signals to
// vboard or the program, and signals the caller ignores.
#include "vboard_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace vboardtest;

TEST_F(VboardRun, ExitStatusOfTheProgramPassesThrough)
{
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
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--", files_.file("no-such-program")}, o);
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("no-such-program"), std::string::npos) << r.err;
    EXPECT_FALSE(dir_has_boards(boards_.path()));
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
        std::string path = files_.file(std::string("trace-") + std::to_string(c.sig) + ".jsonl");
        testsupport::BackgroundProcess board(
            {VBOARD_BIN, "run", "--trace", path, "--", PROBE_BIN, "open:lcd", "open:cmos", "pause"},
            o);
        ASSERT_TRUE(wait_for([&] { return trace_has(path, "\"cmos\",\"op\":\"open\""); }));
        int program = child_of(board.pid());
        ASSERT_GT(program, 0);
        kill(c.to_program ? program : board.pid(), c.sig);
        auto r = board.wait(std::chrono::seconds(15));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 128 + c.sig) << r.err;
        EXPECT_FALSE(dir_has_boards(boards_.path())) << "a board directory was left behind";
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
    auto r = run({}, {"sigint"});
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.out, "");
}

} // namespace

namespace
{

using namespace vboardtest;

// A run that a limit ends: the program's group is stopped, one line says which limit passed,
// and the status is 124 whatever the program would have given.
TEST_F(VboardRun, ALimitStopsTheProgramWithStatus124)
{
    struct Case {
        const char *what;
        std::vector<std::string> options;
        std::vector<std::string> steps;
        const char *line;
    } cases[] = {
        {"wall time",
         {"--timeout", "0.3"},
         {"pid", "pause"},
         "vboard: --timeout: 0.3 s of wall time have passed; the program is stopped (exit status "
         "124)\n"},
        {"board time on the real clock",
         {"--board-timeout", ".3"},
         {"pid", "pause"},
         "vboard: --board-timeout: board time has reached .3 s; the program is stopped (exit "
         "status 124)\n"},
        // The virtual clock: ten sleeps of a second each, of which two fit in 2.5 s.
        {"board time on the virtual clock",
         {"--clock", "virtual", "--board-timeout", "2.5"},
         {"pid", "sleep:1000000", "sleep:1000000", "sleep:1000000", "pause"},
         "vboard: --board-timeout: board time has reached 2.5 s; the program is stopped (exit "
         "status 124)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run(c.options, c.steps);
        EXPECT_EQ(r.status, 124) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        const auto lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        const int program = std::atoi(lines.front().c_str() + lines.front().find(' ') + 1);
        ASSERT_GT(program, 0) << r.out;
        EXPECT_TRUE(kill(program, 0) != 0 && errno == ESRCH) << "the program still runs";
        EXPECT_FALSE(dir_has_boards(boards_.path()));
    }
}

TEST_F(VboardRun, AProgramThatEndsWithinItsLimitsKeepsItsStatus)
{
    auto r = run({"--timeout", "60", "--board-timeout", "60"}, {"sleep:1000", "exit:3"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err.find("the program is stopped"), std::string::npos) << r.err;
    // On the virtual clock, board time beyond the last operation is never reached.
    r = run({"--clock", "virtual", "--board-timeout", "1"}, {"sleep:999000", "exit:0"});
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
