// vboard, the virtual board: `vboard run` runs a program on a new board; `vboard press`
// and `vboard dip` act on a running one.
#include "base/descriptor_limit.h"
#include "board_dir.h"
#include "control_server.h"
#include "run_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace
{

constexpr int kUsageStatus = 2;

// What `vboard press` and `vboard dip` were given.
struct ControlSettings {
    std::string board_dir;
    std::string press_code;
    std::string dip_value;
};

void add_board_option(CLI::App &command, std::string &board_dir)
{
    command
        .add_option("--board", board_dir,
                    "The board's directory (default: $VBOARD_DIR, else the newest board)")
        ->type_name("DIR");
}

CLI::App *add_press_command(CLI::App &app, ControlSettings &s)
{
    auto *press = app.add_subcommand("press", "Press a key on a running board");
    press
        ->add_option("code", s.press_code,
                     "Key code 0 to 255; the keypad's keys are 0 to 15 (default 0)")
        ->type_name("CODE");
    add_board_option(*press, s.board_dir);
    return press;
}

CLI::App *add_dip_command(CLI::App &app, ControlSettings &s)
{
    auto *dip = app.add_subcommand("dip", "Set the DIP switches of a running board");
    dip->add_option("value", s.dip_value, "Switch pattern 0 to 255")
        ->required()
        ->type_name("VALUE");
    add_board_option(*dip, s.board_dir);
    return dip;
}

bool is_command(std::string_view word)
{
    return word == "run" || word == "press" || word == "dip";
}

// Everything after the first "--" of `vboard run` is the program and its arguments, taken
// whole: a repeatable option just before it must not swallow the program's own options.
// Returns how many arguments are vboard's own.
int split_program(int argc, char **argv, std::vector<std::string> &command)
{
    if (argc < 2 || std::string_view(argv[1]) != "run")
        return argc;
    for (int k = 2; k < argc; ++k) {
        if (std::string_view(argv[k]) == "--") {
            command.assign(argv + k + 1, argv + argc);
            return k;
        }
    }
    return argc;
}

// Parses the command line; an exit status when that is all there is to do (help, an error).
std::optional<int> parse(CLI::App &app, int argc, char **argv)
{
    try {
        app.parse(argc, argv);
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
    return std::nullopt;
}

int run(const vboard::RunSettings &s)
{
    if (s.program.command.empty()) {
        std::fprintf(stderr, "vboard: run needs a PROGRAM after --\n"
                             "Run 'vboard run --help' for the options.\n");
        return kUsageStatus;
    }
    return vboard::run_board(s);
}

// `vboard press` or `vboard dip`: one request to a running board.
int control(const std::string &line, const std::string &board_dir)
{
    auto parsed = vboard::parse_control_command(line);
    if (!parsed) {
        std::fprintf(stderr, "vboard: %s\n", parsed.message().c_str());
        return kUsageStatus;
    }
    auto r = vboard::send_control(board_dir, vboard::format_control_command(*parsed));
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

    vboard::RunSettings settings;
    auto *run_command = app.add_subcommand(
        "run", "Run PROGRAM on a new board: vboard run [OPTIONS] -- PROGRAM [ARGS...]");
    vboard::add_run_options(*run_command, settings);
    ControlSettings control_settings;
    auto *press = add_press_command(app, control_settings);
    add_dip_command(app, control_settings);

    if (argc > 1 && argv[1][0] != '-' && !is_command(argv[1])) {
        std::fprintf(stderr, "vboard: unknown command '%s' (run, press or dip)\n", argv[1]);
        return kUsageStatus;
    }
    const int own_argc = split_program(argc, argv, settings.program.command);
    if (auto status = parse(app, own_argc, argv))
        return *status;

    if (*run_command) {
        // One descriptor a bus connection: as many as the system lets this user have (the
        // program gets its own limit back).
        tobrin::base::raise_descriptor_limit();
        return run(settings);
    }
    if (*press)
        return control(control_settings.press_code.empty() ? "press"
                                                           : "press " + control_settings.press_code,
                       control_settings.board_dir);
    return control("dip " + control_settings.dip_value, control_settings.board_dir);
}
