// `vboard test SCENARIO [OPTIONS] [-- PROGRAM [ARGS...]]`: runs a scenario file's tests on a
// new board and exits 0 when every test passed, 1 when one failed, 2 for a bad scenario or
// option, 124 when the scenario's time limit passed.
#pragma once

namespace vboard::scenario
{

// argv[0] is "test".
int scenario_command(int argc, char **argv);

} // namespace vboard::scenario
