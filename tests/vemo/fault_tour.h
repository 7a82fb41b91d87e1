// The fault matrix's common parts: an operator who walks vemo's menus through its tests on
// a running board, answering each prompt as it comes (so that a failing device, the message
// it brings or a test it cuts short never puts the answers out of step), and the rows of a
// table of device operations that fail with an errno always, once, or after two successes.
#pragma once

#include "vemo_run.h"

#include <string>
#include <vector>

namespace vemotest
{

// What the operator chooses at each menu, in turn; past the last choice the operator leaves
// (`#` at the main menu, 0 at the camera menu). The viewer's screen is always started; the
// PC screens only when start_streams is set.
struct TourPlan {
    std::vector<std::string> menu;
    std::vector<std::string> camera;
    bool start_streams = false;
};

// Answers the program's prompts until the board ends; gives the answers, for messages.
std::string walk_tour(BackgroundBoard &board, const TourPlan &plan);

enum class FaultMode { always, once, after_two };

// How a run with the fault ends: the operator quits (status 0), the panel cannot be opened
// (vemo's 255), or nothing the program does can end a test and the board-time bound ends
// the run (124).
enum class Ending { quit, no_panel, bound };

// A device operation of the tour and how a run ends when it fails in each mode.
struct TourOperation {
    const char *dev;
    const char *op; // open, close, read, or a request by name
    Ending always = Ending::quit;
    Ending once = Ending::quit;
    Ending after_two = Ending::quit;
    const char *why_bound = ""; // why the program cannot end a test on its own
};

struct FaultRow {
    std::string name;
    TourOperation operation;
    std::string error; // EIO, EINVAL, ...
    FaultMode mode;
    std::string rule; // the --fault rule
    Ending ending;
};

void PrintTo(const FaultRow &row, std::ostream *os);

// Every operation with every errno in every mode.
std::vector<FaultRow> fault_rows(const std::vector<TourOperation> &operations);

// What every run must show, however it ended: its end and status, no device left open by the
// program (but the panel the menu holds, when the bound stopped it), the fault met as the
// rule says, and no sanitizer report.
void expect_clean_end(const BoardResult &run, const FaultRow &row,
                      const std::string &board_timeout);

} // namespace vemotest
