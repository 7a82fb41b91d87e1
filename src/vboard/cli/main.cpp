// vboard, the virtual board: `vboard run` runs a program on a new board, `vboard test` a
// scenario's tests; `vboard list` shows the user's boards that run; `vboard press` and
// `vboard dip` act on one of them.
#include "base/descriptor_limit.h"
#include "base/option_error.h"
#include "base/unsigned_number.h"
#include "board_control.h"
#include "command_line/program_voice.h"
#include "control_server.h"
#include "mirror_command.h"
#include "program_path.h"
#include "run_command.h"
#include "scenario_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace
{

using tobrin::base::option_error_text;

constexpr int USAGE_STATUS = 2;

// What `vboard press` and `vboard dip` were given.
struct ControlSettings {
    std::string board_dir;
    std::string name_text;
    std::optional<std::string> name; // --name given, even empty
    std::string press_code;
    std::string dip_value;
};

// Which board: by name or directory; without either, $VBOARD_DIR (a program on a board), else
// the one board of this user that runs.
void add_board_options(CLI::App &command, ControlSettings &s)
{
    command.add_option("--name", s.name_text, "The board called NAME (vboard list shows them)")
        ->type_name("NAME");
    command
        .add_option("--board", s.board_dir,
                    "The board's directory (default: $VBOARD_DIR, else the one board that runs)")
        ->type_name("DIR");
}

CLI::App *add_press_command(CLI::App &app, ControlSettings &s)
{
    auto *press = app.add_subcommand("press", "Press a key on a running board");
    press
        ->add_option("code", s.press_code,
                     "Key code 0 to 255 (decimal or 0x hex); the keypad's keys are 0 to 15 "
                     "(default 0)")
        ->type_name("CODE");
    add_board_options(*press, s);
    return press;
}

CLI::App *add_dip_command(CLI::App &app, ControlSettings &s)
{
    auto *dip = app.add_subcommand("dip", "Set the DIP switches of a running board");
    dip->add_option("value", s.dip_value, "Switch pattern 0 to 255 (decimal or 0x hex)")
        ->required()
        ->type_name("VALUE");
    add_board_options(*dip, s);
    return dip;
}

bool is_command(std::string_view word)
{
    return word == "run" || word == "list" || word == "press" || word == "dip" || word == "mirror";
}

// Everything after the first "--" of `vboard run` is the program and its arguments, taken
// whole: a repeatable option just before it must not swallow the program's own options.
// Returns how many arguments are vboard's own.
int split_program(int argc, char **argv, std::optional<std::vector<std::string>> &command)
{
    if (argc < 2 || std::string_view(argv[1]) != "run")
        return argc;
    for (int k = 2; k < argc; ++k) {
        if (std::string_view(argv[k]) == "--") {
            command.emplace(argv + k + 1, argv + argc);
            return k;
        }
    }
    return argc;
}

// Parses the command line; an exit status when that is all there is to do (help, the
// version, an error).
std::optional<int> parse(CLI::App &app, int argc, char **argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const auto end = tobrin::command_line::parse_end(app, e);
        std::fputs(end.text.c_str(), end.status == 0 ? stdout : stderr);
        return end.status;
    }
    return std::nullopt;
}

int usage_error(const std::string &sentence)
{
    std::fprintf(stderr, "vboard: %s\n", sentence.c_str());
    return USAGE_STATUS;
}

// The program comes after "--"; a word before it is not vboard's.
int run(vboard::RunSettings &s, std::optional<std::vector<std::string>> after_dashes)
{
    if (after_dashes) {
        if (!s.program.command.empty())
            return usage_error(option_error_text("run", "PROGRAM and its arguments go after --",
                                                 s.program.command.front()));
        s.program.command = std::move(*after_dashes);
    }
    // A replay runs the board program beside vboard (or in the build tree) unless told.
    if (s.program.command.empty() && !s.trace_clock.replay.empty())
        s.program.command = {vboard::scenario::find_program("vemo")};
    if (s.program.command.empty() || s.program.command.front().empty())
        return usage_error("run: needs PROGRAM after --, got nothing (vboard run [OPTIONS] -- "
                           "PROGRAM [ARGS...])");
    // One descriptor a bus connection: as many as the system lets this user have (the
    // program gets its own limit back).
    tobrin::base::raise_descriptor_limit();
    return vboard::run_board(s);
}

// `vboard list`: the user's boards that run.
int list()
{
    const auto boards = vboard::live_boards();
    if (boards.empty())
        std::printf("no board of this user runs\n");
    else
        std::fputs(vboard::board_table(boards).c_str(), stdout);
    return 0;
}

// `vboard press` or `vboard dip`: one request to a running board.
int control(const vboard::ControlCommand &command, const ControlSettings &s)
{
    const auto choice = vboard::choose_board(s.board_dir, s.name);
    if (choice.status != 0) {
        std::fputs(choice.listing.c_str(), stderr);
        std::fprintf(stderr, "vboard: %s\n", choice.message.c_str());
        return choice.status;
    }
    auto r = vboard::send_control(choice.dir, vboard::format_control_command(command));
    if (!r) {
        std::fprintf(stderr, "vboard: %s\n", r.message().c_str());
        return 1;
    }
    return 0;
}

// The key code or switch pattern of press or dip: 0 to max, decimal or 0x hex.
std::optional<std::uint8_t> control_value(std::string_view text, unsigned max)
{
    auto v = tobrin::base::parse_unsigned(text, max, tobrin::base::Radix::decimal_or_hex);
    if (!v)
        return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

int press_or_dip(bool press, const ControlSettings &s)
{
    vboard::ControlCommand command;
    command.kind = press ? vboard::ControlCommand::press : vboard::ControlCommand::dip;
    const std::string &text = press ? s.press_code : s.dip_value;
    const unsigned max = press ? vboard::Panel::MAX_KEY_CODE : 255;
    auto value = press && text.empty()
                     ? std::optional<std::uint8_t>(vboard::Panel::DEFAULT_KEY_CODE)
                     : control_value(text, max);
    if (!value)
        return usage_error(option_error_text(press ? "press" : "dip",
                                             std::string(press ? "CODE" : "VALUE") +
                                                 " is not a number from 0 to " +
                                                 std::to_string(max) + " (decimal or 0x hex)",
                                             text));
    command.value = *value;
    return control(command, s);
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"vboard: the virtual Tobrin board. Runs a board program on device models of the "
                 "panel, the camera and the codec."};
    auto usage = std::make_shared<tobrin::command_line::UsageFormatter>();
    usage->set_usage("vboard run", "[OPTIONS] -- PROGRAM [ARGS...]");
    app.formatter(usage);
    tobrin::command_line::give_program_voice(app, "vboard");
    app.require_subcommand(1);

    vboard::RunSettings settings;
    auto *run_command = app.add_subcommand("run", "Run PROGRAM on a new board");
    vboard::add_run_options(*run_command, settings);
    // `vboard test` reads its own command line; it is listed here for the help.
    app.add_subcommand("test", "Run the tests of a scenario file: vboard test SCENARIO [OPTIONS]");
    // `vboard mirror` reads its own command line too.
    app.add_subcommand("mirror", "Watch a real board through its mirror: vboard mirror [OPTIONS]");
    auto *list_command = app.add_subcommand("list", "List this user's boards that run");
    ControlSettings control_settings;
    auto *press = add_press_command(app, control_settings);
    auto *dip = add_dip_command(app, control_settings);

    if (argc > 1 && std::string_view(argv[1]) == "test")
        return vboard::scenario::scenario_command(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "mirror")
        return vboard::mirror::mirror_command(argc - 1, argv + 1);
    if (argc > 1 && argv[1][0] != '-' && !is_command(argv[1]))
        return usage_error(
            std::string("not a command (run, test, mirror, list, press or dip), got ") + argv[1]);
    std::optional<std::vector<std::string>> after_dashes;
    const int own_argc = split_program(argc, argv, after_dashes);
    if (auto status = parse(app, own_argc, argv))
        return *status;

    if (*run_command)
        return run(settings, std::move(after_dashes));
    if (*list_command)
        return list();
    CLI::App *command = *press ? press : dip;
    if (command->count("--name") > 0)
        control_settings.name = control_settings.name_text;
    return press_or_dip(static_cast<bool>(*press), control_settings);
}
