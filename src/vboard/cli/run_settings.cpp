// The options of `vboard run`, area by area, and the board's configuration from them.
#include "run_settings.h"

#include "base/replacement_file.h"

#include <CLI/CLI.hpp>
#include <cstring>

namespace vboard
{

void add_board_options(CLI::App &command, RunSettings &s)
{
    add_trace_clock_options(command, s.trace_clock);
    add_device_options(command, s.devices);
    add_key_options(command, s.keys);
    add_camera_options(command, s.camera);
    add_codec_options(command, s.codec);
    add_pc_options(command, s.pc);
    add_panel_options(command, s.panel);
    add_program_options(command, s.program);
}

void add_run_options(CLI::App &run, RunSettings &s)
{
    add_board_options(run, s);
    add_limit_options(run, s.limits);
    run.add_flag("--quiet", s.program.quiet,
                 "Write nothing of vboard's own on the terminal but errors: the program's output "
                 "is its own (vboard list still shows the board and its page)");
    run.add_option("command", s.program.command, "PROGRAM [ARGS...], after --")
        ->type_name("PROGRAM");
    run.footer(camera_patterns_help());
}

Result<BoardConfig> board_config_from(const RunSettings &s)
{
    // The camera's and the codec's checks come after every area that sets a part of their
    // configuration.
    return apply_areas<BoardConfig>({
        area(apply_trace_clock, s.trace_clock),
        area(apply_devices, s.devices),
        area(apply_keys, s.keys),
        area(apply_camera, s.camera),
        area(apply_codec, s.codec),
        area(apply_pc, s.pc),
        [&](BoardConfig &) { return check_program(s.program); },
        // Last: the only area that makes something on disk (the pictures' folder).
        area(apply_panel, s.panel),
    });
}

Result<void> check_output_file(const char *option, const std::string &path)
{
    if (path.empty())
        return {};
    if (int r = tobrin::base::check_writable(path); r != 0)
        return tobrin::base::option_error(
            option, "cannot write the file (" + tobrin::base::output_error_text(r) + ")", path);
    return {};
}

} // namespace vboard
