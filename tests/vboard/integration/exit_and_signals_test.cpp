// How a board run ends: the program's exit status, a program that cannot start, signals to
// vboard or the program, and signals the caller ignores.
#include "vboard_run.h"

#include <cerrno>
#include <csignal>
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
