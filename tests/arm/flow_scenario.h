// One end-to-end flow of the board program as a table row: the run, and what standard
// output, the exit status, the trace and (for the stream) the PC App must see.
#pragma once

#include "board_run.h"
#include "pc_peer.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace armtest {

struct Scenario {
    const char *name;
    BoardRun run;
    int status = 0;
    std::vector<std::string> output;                     // fragments of standard output, in order
    std::vector<Pattern> trace;                          // trace records, in order
    std::vector<std::pair<Pattern, std::size_t>> counts; // exact numbers of records
    std::vector<CcmMessage> pc_messages;                 // a PC App peer when not empty
};

inline std::ostream &operator<<(std::ostream &out, const Scenario &s)
{
    return out << s.name;
}

// The PC App's frame: the virtual camera's default size.
constexpr uint32_t kFrameSize = 320 * 240;

// Runs the scenario on the given build and checks everything it names; the result is
// handed back for comparisons between builds.
BoardResult run_scenario(const Scenario &scenario, Build build, const ArmBuild &arm,
                         const testsupport::TempDir &dir);

// Runs the scenario on the host and on ARM: the traces (addresses aside), standard output
// and the frames a PC App peer received must be the same.
void expect_arm_as_host(const Scenario &scenario, const ArmBuild &arm,
                        const testsupport::TempDir &dir);

} // namespace armtest
