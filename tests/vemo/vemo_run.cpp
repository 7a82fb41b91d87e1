// vemo's command line on the virtual board.
#include "vemo_run.h"

namespace vemotest
{

std::string vemo_path()
{
    return VEMO_BIN;
}

// Only builds the command and starts nothing; run_vemo is the one that runs it.
testsupport::BoardCommand vemo_command(const std::vector<std::string> &board_options,
                                       const std::vector<std::string> &args,
                                       const std::string &input, std::chrono::milliseconds timeout)
{
    // The program's path must come first, with its arguments after it: args {"a", "b"} give
    // {VEMO_BIN, "a", "b"}.
    std::vector<std::string> program{vemo_path()};
    program.insert(program.end(), args.begin(), args.end());
    // These are matched by position, so their order must follow BoardCommand's.
    return {board_options, program, input, timeout};
}

BoardResult run_vemo(const std::vector<std::string> &board_options,
                     const std::vector<std::string> &args, const std::string &input,
                     std::chrono::milliseconds timeout)
{
    return testsupport::run_on_board(vemo_command(board_options, args, input, timeout));
}

} // namespace vemotest
