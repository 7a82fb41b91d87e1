// Runs the board program on the virtual board, the host build or the ARM build under
// qemu-arm, with the virtual clock and a trace, and matches trace records.
#pragma once

#include "arm_env.h"
#include "process_runner.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace armtest {

enum class Build { host, arm };

struct BoardRun {
    std::vector<std::string> board_options; // vboard run options beside --trace and --clock
    std::vector<std::string> args;          // the board program's arguments
    std::string stdin_text;
};

struct BoardResult {
    testsupport::RunResult run;
    std::string trace; // the trace file as written
    std::vector<nlohmann::json> records;
    std::vector<std::string> frames; // what a PC App peer received
};

// vboard run --clock virtual --trace FILE [options] -- vemo [args]; the ARM vemo runs as
// qemu-arm -cpu arm926 -L SYSROOT -E LD_PRELOAD=ARM_SHIM vemo, started with --no-preload.
BoardResult run_on_board(Build build, const BoardRun &run, const ArmBuild &arm,
                         const testsupport::TempDir &dir);

// The trace as the two builds can share it: CCM_STOP carries no data, but the program
// passes its record's address as the argument (as for every camera request), and the trace
// writes that integer; an address differs between processes, so it is written as "address".
// Every other byte stays as it was.
std::string comparable_trace(const std::string &trace);

// A trace record pattern: each field given must have the value given (as text).
using Pattern = std::vector<std::pair<std::string, std::string>>;

bool matches(const nlohmann::json &record, const Pattern &pattern);
std::size_t count_of(const std::vector<nlohmann::json> &records, const Pattern &pattern);
// Empty when the patterns occur in this order (other records may lie between), else which
// pattern was not found.
std::string find_in_order(const std::vector<nlohmann::json> &records, const std::vector<Pattern> &patterns);
// Empty when every fragment occurs in text in this order, else the first one missing.
std::string find_text_in_order(const std::string &text, const std::vector<std::string> &fragments);

std::string describe(const Pattern &pattern);

// The request as the trace writes it, "0x%08x".
std::string req(uint32_t request);

} // namespace armtest
