// `vboard run`: starts a board, runs the program on it and ends both cleanly.
#pragma once

#include "run_settings.h"

namespace vboard
{

// Runs settings.command on a new board. Returns the program's exit status (128 + the
// signal number if a signal ended it), 2 for unusable options, 1 when the board could
// not be set up.
int run_board(const RunSettings &settings);

} // namespace vboard
