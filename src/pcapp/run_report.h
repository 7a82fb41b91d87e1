// The end of a run: exit status, summary lines and the JSON report.
#pragma once

#include "board_record.h"
#include "options.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pcapp
{

enum ExitStatus : int {
    EXIT_PASSED = 0,
    EXIT_CHECK_FAILED = 1,
    EXIT_USAGE = 2,        // bad arguments, the port cannot be bound, output cannot be written
    EXIT_BOARD_FAILED = 3, // protocol broken, too few bytes in time, vanished, or no board
};

// A board failure outranks an output failure, which outranks a failed check.
// run_interrupted: SIGINT or SIGTERM ended the run, also one that came while no board was
// being served (the wait for the remaining boards ends on purpose then).
int run_exit_status(const std::vector<BoardRecord> &records, unsigned boards_expected,
                    bool run_interrupted = false);

// The status of a run that also failed with `other`: the one that ranks higher (3, 2, 1, 0).
int worse_exit_status(int status, int other);

std::string board_summary_line(const BoardRecord &record, const CheckSelection &checks);
// "overall: 1 of 2 boards, ..."; when boards_expected was only a ceiling (the run was
// ended on purpose before that many came) "overall: 1 board, ...". A run that no board
// connected to says so: "no board connected" rather than "a board failed".
std::string overall_summary_line(const std::vector<BoardRecord> &records, unsigned boards_expected,
                                 int exit_status, bool boards_a_ceiling = false);

// The report's summary: everything but the per-frame results, which ReportStream writes as
// they come.
nlohmann::ordered_json run_report_json(const std::vector<BoardRecord> &records,
                                       const Options &options, int exit_status);

const char *outcome_name(BoardOutcome outcome);

} // namespace pcapp
