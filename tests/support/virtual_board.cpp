// vboard run command lines and the results read back.
#include "virtual_board.h"

#include <gtest/gtest.h>

namespace testsupport
{
namespace
{

std::vector<std::string> board_argv(const std::string &trace, const BoardCommand &command)
{
    std::vector<std::string> argv{vboard_path(), "run", "--clock", "virtual", "--trace", trace};
    argv.insert(argv.end(), command.options.begin(), command.options.end());
    argv.push_back("--");
    argv.insert(argv.end(), command.program.begin(), command.program.end());
    return argv;
}

RunOptions options_for(const BoardCommand &command)
{
    RunOptions o;
    o.stdin_text = command.input;
    o.timeout = command.timeout;
#if TOBRIN_SANITIZED
    // The shim is preloaded beside the sanitizer runtime.
    o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
    return o;
}

// The program's standard error, without the line vboard writes there before the program
// starts ("vboard: board NAME in DIR"), which names a directory that differs run by run.
std::string program_err(const std::string &err)
{
    const std::string line = "vboard: board ";
    if (err.rfind(line, 0) != 0)
        return err;
    const auto end = err.find('\n');
    return end == std::string::npos ? std::string() : err.substr(end + 1);
}

BoardResult result_of(RunResult result, const std::string &trace)
{
    EXPECT_FALSE(result.timed_out) << "the program did not finish; output so far:\n" << result.out;
    EXPECT_EQ(result.err.rfind("vboard: board ", 0), 0u) << "vboard names the board first:\n"
                                                         << result.err;
    result.err = program_err(result.err);
    return {std::move(result), read_trace(trace)};
}

} // namespace

std::string vboard_path()
{
    return VBOARD_BIN;
}

BoardResult run_on_board(const BoardCommand &command)
{
    TempDir dir;
    const std::string trace = dir.file("trace.jsonl");
    return result_of(run_process(board_argv(trace, command), options_for(command)), trace);
}

BackgroundBoard::BackgroundBoard(const BoardCommand &command)
    : trace_path_(dir_.file("trace.jsonl")), timeout_(command.timeout)
{
    process_.emplace(board_argv(trace_path_, command), options_for(command));
}

bool BackgroundBoard::wait_for_console(const std::function<bool(const std::string &)> &seen,
                                       std::chrono::milliseconds timeout)
{
    return process_->wait_for_output(
        [&](const std::string &out, const std::string &) { return seen(out); }, timeout);
}

BoardResult BackgroundBoard::finish(std::chrono::milliseconds timeout)
{
    return result_of(process_->wait(timeout), trace_path_);
}

} // namespace testsupport
