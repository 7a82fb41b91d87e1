// One end-to-end flow of the board program as a table row: the run, and what standard
// output, the exit status, the trace and (for the stream) the PC App must see.
#pragma once

#include "board_run.h"
#include "pc_message.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace armtest
{

struct Scenario {
    const char *name;
    std::vector<std::string> board_options; // vboard run options beside --trace and --clock
    std::vector<std::string> args;          // the board program's arguments
    std::string input;                      // the operator's entries
    int status = 0;
    std::vector<std::string> output;                     // fragments of standard output, in order
    std::vector<Pattern> trace;                          // trace records, in order
    std::vector<std::pair<Pattern, std::size_t>> counts; // exact numbers of records
    std::vector<testsupport::PcMessage> pc_messages;     // a stand-in PC App when not empty
    bool pc_sends_ahead = false; // it sends every message at once, before the first frame
};

inline std::ostream &operator<<(std::ostream &out, const Scenario &s)
{
    return out << s.name;
}

// The board program's arguments in every flow: the PC address named, so that host and ARM
// builds (whose defaults differ) print the same text.
inline const std::vector<std::string> HOST_IP_ARGS = {"-i", "127.0.0.1"};

// The PC App's frame: the virtual camera's default size.
constexpr uint32_t FRAME_SIZE = 320 * 240;

struct ScenarioResult {
    testsupport::BoardResult board;
    std::vector<std::string> frames; // what the stand-in PC App received
};

// Runs the scenario on the given build and checks everything it names; the result is
// handed back for comparisons between builds.
ScenarioResult run_scenario(const Scenario &scenario, Build build, const ArmBuild &arm);

// Runs the scenario on the host and on ARM: the traces (addresses aside), standard output
// and the frames the stand-in PC App received must be the same.
void expect_arm_as_host(const Scenario &scenario, const ArmBuild &arm);

} // namespace armtest
