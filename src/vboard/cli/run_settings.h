// The options of `vboard run` by area, as given, and their translation into a board's
// configuration. Each area owns its options (their names, help and value types), their
// checks and what they set; `add_run_options` lists the areas in the order of the help.
#pragma once

#include "base/host_port.h"
#include "board.h"
#include "command_line/option_area.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vboard
{

using namespace tobrin::command_line::option_area;

// The trace and the board clock: --trace, --trace-collapse, --trace-only, --clock.
struct TraceClockSettings {
    std::string trace; // the trace file; empty: no trace
    bool collapse = false;
    std::string only; // DEV[:OP],...; empty: everything
    std::string clock = "real";
    bool frames = false; // --trace-frames
    std::string replay;  // the recorded trace; empty: the models answer
    bool virtual_clock() const { return clock == "virtual" || !replay.empty(); }
};
void add_trace_clock_options(CLI::App &run, TraceClockSettings &s);
Result<void> apply_trace_clock(const TraceClockSettings &s, BoardConfig &c);
// The trace's file, opened for writing; without --trace a trace that writes nothing.
Result<std::unique_ptr<Trace>> open_trace(const TraceClockSettings &s);

// Devices and faults: --absent, --fault.
struct DeviceSettings {
    std::vector<std::string> absent;
    std::vector<std::string> faults;
};
void add_device_options(CLI::App &run, DeviceSettings &s);
Result<void> apply_devices(const DeviceSettings &s, BoardConfig &c);

// The keypad and the DIP switches: --key, --key-after-frames, --dip.
struct KeySettings {
    std::vector<std::string> keys;
    std::string key_after_frames;
    std::string dip;
};
void add_key_options(CLI::App &run, KeySettings &s);
Result<void> apply_keys(const KeySettings &s, BoardConfig &c);

// The camera: --camera-size, --camera-status, --camera-fps, --camera-source, --read-chunk.
struct CameraSettings {
    std::string size;
    std::string status;
    std::string fps; // as typed; empty: the camera's default
    std::string source;
    std::string read_chunk;
};
void add_camera_options(CLI::App &run, CameraSettings &s);
// Checks the camera's whole configuration as well, so it comes after the other areas that
// set a part of it.
Result<void> apply_camera(const CameraSettings &s, BoardConfig &c);
// The footer of the help: the built-in patterns.
std::string camera_patterns_help();

// The board's PC: --pc, --mirror-to.
struct PcSettings {
    std::string pc;        // ADDR:PORT of the PC App the program's connections go to; empty: none
    std::string mirror_to; // ADDR:PORT of the mirror's listener; empty: none
};
void add_pc_options(CLI::App &run, PcSettings &s);
Result<void> apply_pc(const PcSettings &s, BoardConfig &c);

// The codec: --codec-in, --codec-out.
struct CodecSettings {
    std::string in;
    std::string out;
};
void add_codec_options(CLI::App &run, CodecSettings &s);
Result<void> apply_codec(const CodecSettings &s, BoardConfig &c);
// Whether --codec-out can be written, before the board starts.
Result<void> check_codec_output(const CodecSettings &s);
// What the codec played, written to --codec-out at the end of the run.
Result<void> write_codec_output(const CodecSettings &s, const Board &board);

// The front panel: --lcd-png, --lcd-frames, --panel.
struct PanelSettings {
    std::string lcd_png;    // the LCD at the end of the run
    std::string lcd_frames; // a folder for every picture drawn; empty: none
    std::string panel;      // ADDR:PORT of the front panel page; empty: none
};
void add_panel_options(CLI::App &run, PanelSettings &s);
// --lcd-frames: the folder made, every picture drawn written there.
Result<void> apply_panel(const PanelSettings &s, BoardConfig &c);
// The address of the page, or none without --panel.
Result<std::optional<tobrin::base::HostPort>> panel_address(const PanelSettings &s);
// Whether --lcd-png can be written, before the board starts.
Result<void> check_panel_output(const PanelSettings &s);
// The LCD picture, written to --lcd-png at the end of the run.
Result<void> write_panel_output(const PanelSettings &s, const Board &board);

// The limits of a run: --timeout (wall time), --board-timeout (board time).
struct LimitSettings {
    std::string timeout;
    std::string board_timeout;
};
struct RunLimits {
    std::optional<std::chrono::microseconds> wall;
    std::optional<BoardTime> board;
    std::string wall_text; // as given, for the line that says which limit passed
    std::string board_text;
};
void add_limit_options(CLI::App &run, LimitSettings &s);
Result<RunLimits> run_limits(const LimitSettings &s);

// The board's name and the program and how it is started: --name, --shim, --no-preload,
// PROGRAM [ARGS...] (the last added by add_run_options).
struct ProgramSettings {
    std::optional<std::string> name; // none: the first free "board-N"
    std::string shim;
    bool no_preload = false;
    bool quiet = false; // --quiet, an option of the command rather than of the board
    std::vector<std::string> command;
};
void add_program_options(CLI::App &run, ProgramSettings &s);
Result<void> check_program(const ProgramSettings &s);
// The shim's absolute path; empty with --no-preload.
Result<std::string> shim_path(const ProgramSettings &s);

// A file the run writes later, checked before the board starts: nothing without a path,
// else "OPTION: cannot write the file (REASON), got PATH".
Result<void> check_output_file(const char *option, const std::string &path);

struct RunSettings {
    TraceClockSettings trace_clock;
    DeviceSettings devices;
    KeySettings keys;
    CameraSettings camera;
    CodecSettings codec;
    PcSettings pc;
    PanelSettings panel;
    LimitSettings limits;
    ProgramSettings program;
};

// The board's options of every area, the program's own (--shim, --no-preload) included:
// what `vboard test` takes beside a scenario.
void add_board_options(CLI::App &command, RunSettings &s);
// Every option of `vboard run`: the board's, the run's limits, then PROGRAM [ARGS...], and the
// help's footer.
void add_run_options(CLI::App &run, RunSettings &s);

// The board configuration, or a sentence naming the option and value at fault.
Result<BoardConfig> board_config_from(const RunSettings &settings);

} // namespace vboard
