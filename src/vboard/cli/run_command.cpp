// `vboard run`: checks the options, starts a board, runs the program on it and writes what
// was asked for at the end.
#include "run_command.h"

#include "console_relay.h"
#include "running_board.h"

#include <cstdio>
#include <cstring>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;

namespace
{

// Everything the options ask for that can be checked before a board exists.
struct RunPlan {
    BoardConfig config;
    std::string shim;
    std::optional<tobrin::base::HostPort> panel;
    std::unique_ptr<Trace> trace;
    RunLimits limits;
};

Result<RunPlan> plan_run(const RunSettings &s)
{
    auto config = board_config_from(s);
    if (!config)
        return Error{config.message()};
    auto shim = shim_path(s.program);
    if (!shim)
        return Error{shim.message()};
    auto panel = panel_address(s.panel);
    if (!panel)
        return Error{panel.message()};
    // Files written at the end are checked now, not found unwritable after the run.
    for (auto r : {check_panel_output(s.panel), check_codec_output(s.codec)})
        if (!r)
            return Error{r.message()};
    auto limits = run_limits(s.limits);
    if (!limits)
        return Error{limits.message()};
    auto trace = open_trace(s.trace_clock);
    if (!trace)
        return Error{trace.message()};
    return RunPlan{std::move(config).value(), std::move(shim).value(), std::move(panel).value(),
                   std::move(trace).value(), std::move(limits).value()};
}

int fail(int status, const std::string &sentence)
{
    std::fprintf(stderr, "vboard: %s\n", sentence.c_str());
    return status;
}

// Writes the files asked for at the end of the run; false when one could not be written.
bool write_outputs(const RunSettings &s, const Board &board)
{
    bool ok = true;
    for (auto r : {write_panel_output(s.panel, board), write_codec_output(s.codec, board)}) {
        if (!r) {
            fail(1, r.message());
            ok = false;
        }
    }
    if (board.trace_error() != 0) {
        fail(1, std::string("--trace: writing failed: ") + std::strerror(-board.trace_error()));
        ok = false;
    }
    return ok;
}

} // namespace

int run_board(const RunSettings &settings)
{
    auto plan = plan_run(settings);
    if (!plan)
        return fail(2, plan.message());
    // With the front panel, the program's console goes through vboard, for the page to show
    // and to type into beside the terminal. It outlives the board and its page.
    panel_web::ConsoleLog console;
    std::unique_ptr<ConsoleRelay> relay;
    auto started = RunningBoard::start(std::move(plan->config), std::move(plan->trace),
                                       settings.program.name.value_or(""));
    if (!started)
        return fail(1, started.message());
    RunningBoard &board = **started;
    ProgramLaunch launch{settings.program.command, plan->shim,
                         settings.trace_clock.virtual_clock()};
    if (plan->panel) {
        auto made = ConsoleRelay::start(console, ConsoleRelay::may_read_stdin());
        if (!made)
            return fail(1, made.message());
        relay = std::move(made).value();
        launch.stdin_fd = relay->program_stdin();
        launch.stdout_fd = relay->program_stdout();
        launch.keep_terminal = true; // vboard reads the terminal for the program
        if (auto r = board.start_panel(*plan->panel, settings.panel.panel, &console); !r)
            return fail(2, r.message());
    }
    if (auto r = board.spawn(launch); !r)
        return fail(1, r.message());
    if (relay)
        relay->close_program_ends();
    board.limit_run(plan->limits);
    const int status = board.wait();
    if (relay)
        relay->stop(); // the program's last output, before the board's files
    board.finish();
    write_outputs(settings, board.board()); // a failure is reported; the status stays the program's
    return status;
}

} // namespace vboard
