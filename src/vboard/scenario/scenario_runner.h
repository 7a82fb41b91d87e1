// Running a scenario: the board and its program, the PC App beside them, each test's steps
// in order with their waits and checks, and a result for every test.
#pragma once

#include "results.h"
#include "run_settings.h"
#include "scenario.h"
#include "target_plan.h"

#include <functional>
#include <string>
#include <vector>

namespace vboard::scenario
{

struct RunPlan {
    Scenario scenario;
    RunSettings board;                      // the board settings; command: the program
    std::vector<NamedOption> board_options; // the same as given, for the reports
    std::string pcapp;                      // pcapp's path (with [pc])
    std::vector<std::string> pc_args;       // pcapp's arguments from [pc]
    bool map_pc = false;                    // the board's PC connections go to this pcapp
    std::string folder;                     // where the run's files go (it exists)
    bool keep_files = false;                // the folder is the caller's (--out)
    TargetPlan target;                      // the virtual board, or a real one
};

// Called as each test ends.
using TestListener = std::function<void(const TestResult &)>;

RunReport run_scenario(const RunPlan &plan, const TestListener &on_test);

// What the runners of both kinds of board share for their reports: the step as written,
// short (send "2", wait 1.5, expect leds, digits), and the time now, UTC, ISO 8601.
std::string summary_of(const Step &s);
std::string utc_now();

} // namespace vboard::scenario
