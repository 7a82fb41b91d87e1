// A scenario on a real board: its console through the target's link, its shell, the PC App
// where the board reaches it, and the person at the bench for what only a person can do or
// see (--operator). What the target cannot observe skips the test that needs it.
#pragma once

#include "results.h"
#include "scenario_runner.h"

namespace vboard::scenario
{

RunReport run_on_target(const RunPlan &plan, const TestListener &on_test);

// Why a test cannot run on a real target (empty: it can): the first expectation that the
// target cannot observe ("not observable on TARGET: leds (step 5, line 27)"), else the first
// press or dip nobody can do. operator_mode: the person at the bench does and judges those.
// mirror: the board's mirror is watched (--mirror), so its panel, requests and frames are seen.
std::string unobservable_on_target(const Test &test, const std::string &target, bool operator_mode,
                                   bool mirror = false);

// The question the person at the bench is asked for an expectation the target cannot
// observe; it ends in "[y/n]".
std::string operator_question(const Expectation &e);

} // namespace vboard::scenario
