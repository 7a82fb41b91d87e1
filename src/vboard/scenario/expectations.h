// Checking one expectation against what was observed at a step: the board's state, the
// console and the trace since the previous step, the PC App's verdict, the program's end.
#pragma once

#include "board_session.h"
#include "results.h"
#include "scenario.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vboard::scenario
{

struct Observation {
    BoardState state;
    std::string console;                  // written since the previous step
    std::vector<nlohmann::json> trace;    // trace lines since the previous step
    std::optional<std::string> pc;        // the verdict of the PC App's last run
    std::string pc_state = "not started"; // what the PC App does when pc is empty
    std::string pc_reason;                // pcapp's own words when its run did not pass
    std::optional<int> exit_status;       // once the program has ended
    std::size_t last_play_samples = 0;    // samples of the last play (state.played_tail)
};

Measurement check_expectation(const Expectation &e, const Observation &o);

// "0x0E"
std::string hex_byte(unsigned value);
// The digits as a scenario writes them: digit 3 first, 0-F, "-" for a blank digit.
std::string digits_text(const std::array<std::uint8_t, Panel::DIGIT_COUNT> &digits);

} // namespace vboard::scenario
