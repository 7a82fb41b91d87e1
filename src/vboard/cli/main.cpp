// vboard, the virtual board: `vboard run` runs a program on a new board; `vboard press`
// and `vboard dip` act on a running one.
#include "board_dir.h"
#include "control_server.h"
#include "models/frame_source.h"
#include "run_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

namespace
{

constexpr int kUsageStatus = 2;

std::string patterns_help()
{
    std::string s = "Camera patterns (--camera-source NAME):\n";
    for (const auto &p : vboard::frame_patterns())
        s += "  " + std::string(p.name) +
             std::string(p.name.size() < 10 ? 10 - p.name.size() : 1, ' ') +
             std::string(p.description) + "\n";
    s += "A --camera-source with a '/' or a '.' in it is an image file (PGM, PNG).\n";
    return s;
}

int control(const std::string &board, const vboard::ControlCommand &c)
{
    auto r = vboard::send_control(board, vboard::format_control_command(c));
    if (!r) {
        std::fprintf(stderr, "vboard: %s\n", r.message().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"vboard: the virtual Tobrin board. Runs a board program on device models of the "
                 "panel, the camera and the codec."};
    app.require_subcommand(1);

    vboard::RunSettings s;
    double fps = 0;
    std::size_t chunk = 0;
    auto *run = app.add_subcommand(
        "run", "Run PROGRAM on a new board: vboard run [OPTIONS] -- PROGRAM [ARGS...]");
    run->add_option("--trace", s.trace, "Write the trace (JSON Lines) to FILE")->type_name("FILE");
    run->add_option("--clock", s.clock, "Board clock: real (default) or virtual")
        ->check(CLI::IsMember({"real", "virtual"}));
    run->add_option("--absent", s.absent,
                    "Opening this device fails with ENOENT: lcd, cmos or codec (repeatable)")
        ->type_name("DEV");
    run->add_option(
           "--fault", s.faults,
           "Fail an operation: DEV:OP[:errno=NAME][:after=N][:times=N]; OP is open, close, read, "
           "write, a request name or a 0x number (repeatable)")
        ->type_name("RULE");
    run->add_option("--key", s.keys,
                    "A key press at board time T seconds, key CODE (default 0) (repeatable)")
        ->type_name("T[:CODE]");
    run->add_option("--key-after-frames", s.key_after_frames,
                    "A key press once N camera frames have been read completely")
        ->type_name("N[:CODE]");
    run->add_option("--dip", s.dip, "The DIP switches at start (0 to 255)")->type_name("VALUE");
    run->add_option("--camera-size", s.camera_size,
                    "The frame size CCM_START reports (default 320x240); a list WxH,WxH,... "
                    "gives the sizes of successive starts, the last one staying")
        ->type_name("WxH[,WxH...]");
    run->add_option(
           "--camera-status", s.camera_status,
           "Status values CCM_GET_STATUS gives in turn, cycling; each 2 makes a frame ready")
        ->type_name("LIST");
    auto *fps_opt =
        run->add_option("--camera-fps", fps,
                        "Frames a second of board time (default 30); 0: a new frame at every "
                        "status request after the last was read")
            ->type_name("F");
    run->add_option("--camera-source", s.camera_source,
                    "A built-in pattern (below) or an image file")
        ->type_name("NAME|FILE");
    auto *chunk_opt =
        run->add_option("--read-chunk", chunk, "The most bytes one camera read hands out")
            ->type_name("N");
    run->add_option("--codec-in", s.codec_in, "What the codec records (WAV); default a tone")
        ->type_name("FILE");
    run->add_option("--codec-out", s.codec_out, "Write what the codec played (WAV) at exit")
        ->type_name("FILE");
    run->add_option("--lcd-png", s.lcd_png, "Write the LCD picture as a PNG at exit")
        ->type_name("FILE");
    run->add_option("--panel", s.panel,
                    "Serve the front panel page on ADDR:PORT (port 0: a free port)")
        ->type_name("ADDR:PORT");
    run->add_option("--shim", s.shim, "The LD_PRELOAD shim (default: beside vboard)")
        ->type_name("PATH");
    run->add_flag(
        "--no-preload", s.no_preload,
        "Do not set LD_PRELOAD (the bus address is still exported), e.g. for qemu-arm -E");
    run->add_option("command", s.command, "PROGRAM [ARGS...], after --")->type_name("PROGRAM");
    run->footer(patterns_help());

    std::string board_dir;
    std::string press_code;
    auto *press = app.add_subcommand("press", "Press a key on a running board");
    press
        ->add_option("code", press_code,
                     "Key code 0 to 255; the keypad's keys are 0 to 15 (default 0)")
        ->type_name("CODE");
    press
        ->add_option("--board", board_dir,
                     "The board's directory (default: $VBOARD_DIR, else the newest board)")
        ->type_name("DIR");

    std::string dip_value;
    auto *dip = app.add_subcommand("dip", "Set the DIP switches of a running board");
    dip->add_option("value", dip_value, "Switch pattern 0 to 255")->required()->type_name("VALUE");
    dip->add_option("--board", board_dir,
                    "The board's directory (default: $VBOARD_DIR, else the newest board)")
        ->type_name("DIR");

    if (argc > 1 && argv[1][0] != '-' && std::string(argv[1]) != "run" &&
        std::string(argv[1]) != "press" && std::string(argv[1]) != "dip") {
        std::fprintf(stderr, "vboard: unknown command '%s' (run, press or dip)\n", argv[1]);
        return kUsageStatus;
    }
    // Everything after the first "--" of `vboard run` is the program and its arguments, taken
    // whole: a repeatable option just before it must not swallow the program's own options.
    int own_argc = argc;
    if (argc > 1 && std::string(argv[1]) == "run") {
        for (int k = 2; k < argc; ++k) {
            if (std::string(argv[k]) == "--") {
                own_argc = k;
                s.command.assign(argv + k + 1, argv + argc);
                break;
            }
        }
    }
    try {
        app.parse(own_argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr,
                     "vboard: %s\nRun 'vboard --help' or 'vboard run --help' for the options.\n",
                     e.what());
        return kUsageStatus;
    }

    if (*run) {
        if (s.command.empty()) {
            std::fprintf(stderr, "vboard: run needs a PROGRAM after --\n"
                                 "Run 'vboard run --help' for the options.\n");
            return kUsageStatus;
        }
        if (*fps_opt)
            s.camera_fps = fps;
        if (*chunk_opt)
            s.read_chunk = chunk;
        return vboard::run_board(s);
    }
    std::string line = *press ? "press " + press_code : "dip " + dip_value;
    if (*press && press_code.empty())
        line = "press";
    auto parsed = vboard::parse_control_command(line);
    if (!parsed) {
        std::fprintf(stderr, "vboard: %s\n", parsed.message().c_str());
        return kUsageStatus;
    }
    return control(board_dir, *parsed);
}
