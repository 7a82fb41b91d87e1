// `vboard run`: checks the options, starts a board, runs the program on it and writes what
// was asked for at the end.
#include "run_command.h"

#include "base/replacement_file.h"
#include "console_relay.h"
#include "running_board.h"
#include "trace_replay.h"

#include <cstdio>
#include <cstring>

namespace vboard
{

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
    return apply_areas<RunPlan>({
        [&](RunPlan &p) { return board_config_from(s).into(p.config); },
        [&](RunPlan &p) { return shim_path(s.program).into(p.shim); },
        [&](RunPlan &p) { return panel_address(s.panel).into(p.panel); },
        // Files written at the end are checked now, not found unwritable after the run.
        [&](RunPlan &) { return check_panel_output(s.panel); },
        [&](RunPlan &) { return check_codec_output(s.codec); },
        [&](RunPlan &p) { return run_limits(s.limits).into(p.limits); },
        // Last: it makes the trace's file, which no earlier error should leave behind.
        [&](RunPlan &p) { return open_trace(s.trace_clock).into(p.trace); },
    });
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
        fail(1, std::string("--trace: writing failed: ") +
                    tobrin::base::output_error_text(board.trace_error()));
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
    const auto replay = std::dynamic_pointer_cast<TraceReplay>(plan->config.replay);
    auto started = RunningBoard::start(std::move(plan->config), std::move(plan->trace),
                                       settings.program.name.value_or(""));
    if (!started)
        return fail(1, started.message());
    RunningBoard &board = **started;
    board.set_quiet(settings.program.quiet);
    if (replay)
        replay->on_divergence([&board](const std::string &report) {
            board.stop_run("--replay: " + report, REPLAY_DIVERGED_STATUS);
        });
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
    int status = board.wait();
    if (replay && !replay->diverged() && !replay->unfinished().empty()) {
        fail(REPLAY_DIVERGED_STATUS, "--replay: " + replay->unfinished());
        status = REPLAY_DIVERGED_STATUS;
    }
    if (relay)
        relay->stop(); // the program's last output, before the board's files
    board.finish();
    write_outputs(settings, board.board()); // a failure is reported; the status stays the program's
    return status;
}

} // namespace vboard
