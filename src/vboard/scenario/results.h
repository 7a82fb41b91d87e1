// What a scenario run found: a verdict per test, each step's outcome and the measurements
// behind it, the board settings it ran with and the files it left. The reports are written
// from this.
#pragma once

#include "scenario.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vboard::scenario
{

// One expectation checked, or one wait measured.
struct Measurement {
    std::string name;        // the expectation's key, or the step's ("expect_console")
    nlohmann::json expected; // what was asked for
    nlohmann::json actual;   // what the board or program showed
    nlohmann::json limits;   // {"min": x} for "at least" values, else null
    bool passed = false;
    std::string message; // for a failure: what was expected and what was seen
};

enum class Outcome { passed, failed, error };
enum class Verdict { passed, failed, error, skipped };

const char *outcome_name(Outcome outcome);
const char *verdict_name(Verdict verdict);

struct StepResult {
    std::size_t index = 0; // 1, 2, ... within its list
    int line = 0;
    std::string kind;     // the step's key
    std::string summary;  // the step as written, short: send "2", wait 1.5 ...
    bool recover = false; // one of the test's recover steps
    Outcome outcome = Outcome::passed;
    double board_time = 0;   // board seconds when the step ended
    double wall_seconds = 0; // how long the step took
    std::vector<Measurement> measurements;
    std::string message;                  // why it failed
    std::vector<std::string> attachments; // files written for it (an LCD picture)
};

struct TestResult {
    std::string name;
    int line = 0;
    Verdict verdict = Verdict::skipped;
    double wall_seconds = 0;
    double board_start = 0;
    double board_end = 0;
    std::vector<StepResult> steps; // the steps run, then the recover steps run
    std::string failure;           // the first failed step: "step 3 (line 14): ..."
    std::string console_tail;      // the last of the console when it failed
    std::vector<std::string> attachments;
    std::string reason;               // why a skipped test was not run
    bool decided_by_operator = false; // the person at the bench judged an expectation
};

// Files of the run (empty: not kept).
struct Artefacts {
    std::string folder;
    std::string console;
    std::string trace;
    std::string lcd_png;
    std::string codec_out;
    std::vector<std::string> pc_runs; // one folder per PC App run
};

struct RunReport {
    std::string scenario;             // the file as given
    std::vector<std::string> program; // as started
    std::vector<NamedOption> board;   // the board settings as run
    std::optional<std::vector<NamedOption>> pc;
    std::string started; // UTC, ISO 8601
    double wall_seconds = 0;
    double timeout = 0;
    bool timed_out = false;
    int stopped_by = 0; // the signal that ended the run early (SIGTERM, SIGINT ...), or 0
    std::optional<int> program_exit_status; // when the program ended during the run
    std::vector<TestResult> tests;
    Artefacts artefacts;
    std::string error;              // the run could not go on (board or PC App setup)
    std::string target = "virtual"; // the board it ran on, as given
};

// 0 no test failed or erred (a skipped test is neither), 1 one did, 124 the time limit passed,
// 128 + N signal N ended the run.
int exit_status_of(const RunReport &report);

// "SIGTERM" for 15.
std::string signal_name(int sig);

} // namespace vboard::scenario
