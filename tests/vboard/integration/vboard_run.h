// The vboard run tests: the probe program on a board with options, steps for the probe and
// what it printed, the board's trace, and the helpers the tests of a running board share.
#pragma once

#include "bus_frame.h"
#include "hex.h"
#include "process_runner.h"
#include "trace.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

namespace vboardtest
{

using testsupport::hex;
using testsupport::Json;
using testsupport::request_hex;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::Trace;

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string &text);

// 64-bit FNV-1a as hex, as the probe prints frame hashes.
std::string fnv_hex(std::span<const std::uint8_t> bytes);

// The probe as a camera viewer: opens the LCD and the camera and starts it, then `frames`
// times: polls for a frame (`polls` times at most), reads its `bytes`, takes the `pause`
// steps, looks for a key.
std::vector<std::string> viewer_steps(int frames, int polls, int bytes,
                                      const std::vector<std::string> &pause = {});

// The folder of this user's boards when TMPDIR is tmpdir and XDG_RUNTIME_DIR is unset.
std::string boards_folder(const std::string &tmpdir);
// The environment that puts a board's directory there.
std::vector<std::string> boards_env(const std::string &tmpdir);
// The options of a run whose board puts its directory there.
RunOptions boards_in(const std::string &tmpdir);
// True when a board's directory is in the boards' folder of tmpdir.
bool dir_has_boards(const std::string &tmpdir);

// For tests that act on a running board: whether the trace so far holds the text, and a
// wait of up to 10 s for a condition.
bool trace_has(const std::string &path, const std::string &text);
bool wait_for(const std::function<bool()> &ready);

// The child of a process (the program of a board process), from /proc; -1 when none.
int child_of(int pid);

class VboardRun : public ::testing::Test
{
  protected:
    // Runs the probe with steps on a board with options; the board's directory goes into
    // the test's own TMPDIR so that what is left behind can be checked.
    RunResult run(const std::vector<std::string> &options, const std::vector<std::string> &steps,
                  const std::string &input = {});
    // Runs the probe as run() does, for a test that reads what it printed line by line: a
    // fatal failure unless it ended with status 0 and printed `count` lines, so that the
    // test can index them (call it in ASSERT_NO_FATAL_FAILURE).
    void run_lines(const std::vector<std::string> &options, const std::vector<std::string> &steps,
                   std::size_t count, std::vector<std::string> &lines);

    std::vector<std::string> env() const { return boards_env(boards_.path()); }
    std::string trace_path() const { return files_.file("trace.jsonl"); }
    Trace trace() const { return testsupport::read_trace(trace_path()); }

    TempDir files_;
    TempDir boards_;
    std::vector<std::string> extra_env_; // NAME=VALUE for the runs' vboard and program
};

} // namespace vboardtest
