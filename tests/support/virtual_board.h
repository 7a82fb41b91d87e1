// Runs a program on the virtual board for a test, on the virtual clock and with a trace:
// `vboard run --clock virtual --trace FILE [options] -- program [arguments]`, and reads
// back what it did: its console output, its exit status and the board's trace.
#pragma once

#include "process_runner.h"
#include "trace.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{

struct BoardCommand {
    std::vector<std::string> options; // vboard run options beside --clock and --trace
    std::vector<std::string> program; // the program and its arguments
    std::string input;                // standard input, closed after it
    std::chrono::milliseconds timeout{30000};
};

// What a run on the board gave; result.err is the program's standard error, without the
// line that names the board.
struct BoardResult {
    RunResult result;
    Trace trace;
};

// The vboard program of this build.
std::string vboard_path();

// Runs the command to its end; a run that outlives its timeout fails the test.
BoardResult run_on_board(const BoardCommand &command);

// The same, started in the background for tests that act while it runs.
class BackgroundBoard
{
  public:
    explicit BackgroundBoard(const BoardCommand &command);
    // The operator types more.
    void type(const std::string &text) { process_->write_stdin(text); }
    // Collects the console until seen(out) holds for all the program wrote to its standard
    // output so far; false when the board ends first or the time is up.
    bool wait_for_console(const std::function<bool(const std::string &)> &seen,
                          std::chrono::milliseconds timeout);
    // The trace file, written line by line while the board runs.
    const std::string &trace_path() const { return trace_path_; }
    // Waits for the end: within the command's timeout, or the one given.
    BoardResult finish() { return finish(timeout_); }
    BoardResult finish(std::chrono::milliseconds timeout);

  private:
    TempDir dir_;
    std::string trace_path_;
    std::chrono::milliseconds timeout_;
    std::optional<BackgroundProcess> process_;
};

} // namespace testsupport
