// The test command: options and scenario checked before anything starts, the board
// settings of the scenario and of the command line joined, a line per test as it ends, the
// reports written at the end.
#include "scenario_command.h"

#include "base/host_port.h"
#include "base/replacement_file.h"
#include "command_line/program_voice.h"
#include "options.h"
#include "program_path.h"
#include "reports.h"
#include "run_settings.h"
#include "scenario_parser.h"
#include "scenario_runner.h"
#include "target_plan.h"
#include "tobrin/camera.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vboard::scenario
{

using tobrin::base::Error;
using tobrin::base::Result;

namespace
{

constexpr int BAD_INPUT = 2;

// Board options whose values are files: in a scenario they start from its folder.
bool names_a_file(const NamedOption &o, const std::string &value)
{
    static const char *FILE_OPTIONS[] = {"trace",   "codec-in",   "codec-out",
                                         "lcd-png", "lcd-frames", "shim"};
    for (const char *name : FILE_OPTIONS)
        if (o.name == name)
            return true;
    return o.name == "camera-source" &&
           (value.find('/') != std::string::npos || value.find('.') != std::string::npos);
}

std::vector<std::string> argv_of(const std::vector<NamedOption> &options)
{
    std::vector<std::string> args;
    for (const auto &o : options) {
        if (o.values.empty())
            args.push_back("--" + o.name);
        for (const auto &v : o.values) {
            args.push_back("--" + o.name);
            args.push_back(v);
        }
    }
    return args;
}

// Parses board options into settings; the sentence is CLI11's.
Result<void> parse_board_options(const std::vector<std::string> &args, RunSettings &settings)
{
    CLI::App app{"board"};
    add_board_options(app, settings);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        return Error{e.what()};
    }
    return {};
}

bool is_board_option(const std::string &name)
{
    CLI::App app{"board"};
    RunSettings s;
    add_board_options(app, s);
    return app.get_option_no_throw("--" + name) != nullptr;
}

bool is_repeatable(const std::string &name)
{
    CLI::App app{"board"};
    RunSettings s;
    add_board_options(app, s);
    const CLI::Option *o = app.get_option_no_throw("--" + name);
    return o && o->get_items_expected_max() > 1;
}

struct Prepared {
    RunPlan plan;
    std::string junit;
    std::string json;
    bool temporary_folder = false;
    bool quiet = false; // only the tests that did not pass, and errors
};

std::string where(const Scenario &s, int line)
{
    return s.path + ":" + std::to_string(line) + ": ";
}

std::string in_folder(const Scenario &s, const std::string &path)
{
    if (std::filesystem::path(path).is_absolute())
        return path;
    return (std::filesystem::path(s.folder) / path).lexically_normal().string();
}

// The scenario's board options, each checked on its own so that a fault names its line, and
// then the command line's: repeatable ones add to the scenario's, the others replace them.
Result<void> join_board_options(const Scenario &s, const std::vector<NamedOption> &command_line,
                                std::vector<NamedOption> &options)
{
    for (NamedOption o : s.board) {
        if (!is_board_option(o.name))
            return Error{where(s, o.line) + "board." + o.name +
                         ": not an option of vboard run (vboard run --help lists them)"};
        for (auto &v : o.values)
            if (names_a_file(o, v))
                v = in_folder(s, v);
        RunSettings check;
        if (auto r = parse_board_options(argv_of({o}), check); !r)
            return Error{where(s, o.line) + "board." + o.name + ": " + r.message()};
        options.push_back(std::move(o));
    }
    for (const auto &o : command_line) {
        if (!is_repeatable(o.name))
            std::erase_if(options, [&](const NamedOption &x) { return x.name == o.name; });
        options.push_back(o);
    }
    return {};
}

// The program: the one after --, else the scenario's, found as a scenario names programs.
Result<void> find_board_program(const Scenario &s, const std::vector<std::string> &program,
                                std::vector<std::string> &command)
{
    command = program.empty() ? s.program : program;
    std::string found = find_program(command[0]);
    if (found.empty()) {
        if (!program.empty())
            return Error{"vboard: test: cannot find the program '" + command[0] + "'"};
        return Error{where(s, s.program_line) + "program: cannot find '" + command[0] +
                     "' (a path starts from the scenario's folder; a bare name is looked for "
                     "beside vboard, in the build tree, then on PATH)"};
    }
    command[0] = found;
    return {};
}

// The folder of the run's files: --out, else a temporary one; the board's files go there.
Result<void> make_folder(Prepared &p, const std::string &out)
{
    RunPlan &plan = p.plan;
    if (!out.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(out, ec);
        if (ec)
            return Error{"vboard: test: --out: cannot make " + out + ": " + ec.message()};
        plan.folder = std::filesystem::absolute(out).string();
        plan.keep_files = true;
    } else {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = std::filesystem::absolute(tmp && tmp[0] ? tmp : "/tmp").string();
        std::string templ = base + "/vboard-test-XXXXXX";
        if (!mkdtemp(templ.data()))
            return Error{"vboard: test: cannot make a folder in " + base + ": " +
                         std::strerror(errno)};
        plan.folder = templ;
        p.temporary_folder = true;
    }
    if (plan.board.trace_clock.trace.empty())
        plan.board.trace_clock.trace = plan.folder + "/trace.jsonl";
    if (plan.keep_files) {
        if (plan.board.panel.lcd_png.empty())
            plan.board.panel.lcd_png = plan.folder + "/lcd.png";
        if (plan.board.codec.out.empty())
            plan.board.codec.out = plan.folder + "/codec-out.wav";
    }
    return {};
}

// The board's configuration as a whole; a value at fault ("--dip: ...") names the
// scenario's line when the scenario gave it.
Result<void> check_board_config(const Scenario &s, const std::vector<NamedOption> &command_line,
                                const RunSettings &settings)
{
    auto config = board_config_from(settings);
    if (config)
        return {};
    const std::string &bad = config.message();
    for (const auto &o : s.board) {
        bool from_command_line =
            std::any_of(command_line.begin(), command_line.end(),
                        [&](const NamedOption &c) { return c.name == o.name; });
        if (bad.starts_with("--" + o.name + ":") && !from_command_line)
            return Error{where(s, o.line) + "board." + o.name + ": " +
                         bad.substr(o.name.size() + 4)};
    }
    return Error{"vboard: test: " + bad};
}

// [pc]'s values as pcapp reads them: a value at fault names the key's line.
Result<void> check_pc_values(const Scenario &s, const std::vector<std::string> &args)
{
    auto parsed = pcapp::parse_options(args);
    if (parsed.options)
        return {};
    const std::string &bad = parsed.message;
    for (const auto &o : s.pc)
        if (bad.starts_with("pcapp: --" + o.name + ":"))
            return Error{where(s, o.line) + "pc." + o.name + ": " + bad.substr(o.name.size() + 11)};
    return Error{where(s, s.pc_line) + "pc: " + bad};
}

// pcapp and its arguments from [pc].
// The sizes the camera makes and the sizes the PC App asks for, as given (each side's
// default when not): when they differ the PC App waits for bytes that never come or takes
// two frames for one, so a scenario author hears of it before the run.
void warn_of_size_mismatch(const Scenario &s, const RunPlan &plan)
{
    std::string camera = plan.board.camera.size.empty() ? "320x240" : plan.board.camera.size;
    std::string pc = "320x240";
    int line = s.pc_line;
    for (const NamedOption &o : s.pc)
        if (o.name == "size" && !o.values.empty()) {
            pc = o.values.back();
            line = o.line;
        }
    if (camera != pc)
        std::fprintf(stderr,
                     "vboard: test: %swarning: [board] camera-size %s and [pc] size %s differ: "
                     "the PC App asks for frames of another size than the camera makes\n",
                     where(s, line).c_str(), camera.c_str(), pc.c_str());
}

Result<void> plan_pc(const Scenario &s, RunPlan &plan)
{
    plan.pcapp = find_program("pcapp");
    if (plan.pcapp.empty())
        return Error{where(s, s.pc_line) +
                     "pc: cannot find pcapp (beside vboard, in the build tree, or on PATH)"};
    bool has_listen = false;
    for (NamedOption o : s.pc) {
        if (o.name == "report")
            return Error{where(s, o.line) + "pc.report: the PC App's report is the run's own "
                                            "(give vboard test --out DIR to keep it)"};
        if (!pcapp::is_option(o.name))
            return Error{where(s, o.line) + "pc." + o.name +
                         ": not an option of pcapp (pcapp --help lists them)"};
        has_listen = has_listen || o.name == "listen";
        if (o.name == "out")
            for (auto &v : o.values)
                v = in_folder(s, v);
        for (const auto &a : argv_of({o}))
            plan.pc_args.push_back(a);
    }
    if (plan.target.is_virtual())
        warn_of_size_mismatch(s, plan);
    // Without a listen address the PC App of a virtual board listens at the board's --pc
    // address when one is given, else on a free port of its own, to which the board's
    // connections to the PC App's port then go: runs beside each other never meet. A real
    // board connects to the PC's address on its network.
    if (!has_listen) {
        std::string listen = plan.board.pc.pc;
        if (!plan.target.is_virtual())
            listen = tobrin::base::host_port_text(plan.target.pc_address, TOBRIN_PC_PORT);
        plan.map_pc = plan.target.is_virtual() && listen.empty();
        plan.pc_args.insert(plan.pc_args.begin(),
                            {"--listen", listen.empty() ? "127.0.0.1:0" : listen});
    }
    return check_pc_values(s, plan.pc_args);
}

// The scenario's and the command line's board options as the plan's settings.
Result<void> plan_board(Prepared &p, const Scenario &s,
                        const std::vector<NamedOption> &command_line,
                        std::vector<NamedOption> &options)
{
    if (auto r = join_board_options(s, command_line, options); !r)
        return r;
    if (auto r = parse_board_options(argv_of(options), p.plan.board); !r)
        return Error{"vboard: test: " + r.message()};
    return {};
}

// Everything checked before the board starts.
Result<void> prepare(Prepared &p, const std::string &scenario_path,
                     const std::vector<NamedOption> &command_line,
                     const std::vector<std::string> &program, const std::string &out,
                     const TargetOptions &target)
{
    auto parsed = load_scenario(find_scenario(scenario_path));
    if (!parsed)
        return Error{parsed.message()};
    Scenario &s = *parsed;
    RunPlan &plan = p.plan;
    if (auto r = plan_target(s, target, program.empty() ? s.program : program).into(plan.target);
        !r)
        return r;
    const bool real = !plan.target.is_virtual();
    std::vector<NamedOption> options;
    if (auto r = plan_board(p, s, command_line, options); !r)
        return r;
    // On a real board the program is the board's own, started by its shell.
    if (real)
        plan.board.program.command = program.empty() ? s.program : program;
    else if (auto r = find_board_program(s, program, plan.board.program.command); !r)
        return r;
    if (auto r = make_folder(p, out); !r)
        return r;
    if (!real)
        if (auto r = check_board_config(s, command_line, plan.board); !r)
            return r;
    if (s.has_pc)
        if (auto r = plan_pc(s, plan); !r)
            return r;
    plan.board_options = options;
    plan.scenario = std::move(s);
    // The reports must be writable before anything runs (checked without writing through a
    // symlink, truncating anything, or waiting for a FIFO's reader).
    for (const std::string *path : {&p.junit, &p.json}) {
        if (path->empty())
            continue;
        if (const int err = tobrin::base::check_writable(*path); err != 0)
            return Error{"vboard: test: cannot write " + *path + ": " +
                         tobrin::base::output_error_text(err)};
    }
    return {};
}

// Before a run on a real board: what it ignores, where the PC App listens, how it starts.
void announce_real_target(const RunPlan &plan)
{
    std::string ignored;
    for (const auto &o : plan.board_options)
        ignored += (ignored.empty() ? "" : ", ") + o.name;
    if (!ignored.empty())
        std::printf("vboard test: ignored on %s (settings of the virtual board): %s\n",
                    plan.target.name.c_str(), ignored.c_str());
    for (std::size_t k = 0; k + 1 < plan.pc_args.size(); ++k)
        if (plan.pc_args[k] == "--listen")
            std::printf("vboard test: the PC App listens on %s, where the board connects "
                        "(TCP port %u open on this PC)\n",
                        plan.pc_args[k + 1].c_str(), TOBRIN_PC_PORT);
    std::printf("vboard test: on %s, the shell's prompt %s, the program started with: %s\n",
                plan.target.name.c_str(), nlohmann::json(plan.target.shell.prompt).dump().c_str(),
                plan.target.shell.start.c_str());
}

void print_line(const TestResult &t, std::size_t width)
{
    std::string name = t.name;
    if (name.size() < width)
        name += std::string(width - name.size(), ' ');
    const std::string &why = t.verdict == Verdict::skipped ? t.reason : t.failure;
    std::printf("%s  %-7s %7.2f s%s%s%s\n", name.c_str(), verdict_name(t.verdict), t.wall_seconds,
                why.empty() ? "" : "  ", why.c_str(),
                t.decided_by_operator ? " (decided by the operator)" : "");
    std::fflush(stdout);
}

// The board options given on the command line, as a scenario would give them.
std::vector<NamedOption> command_line_board_options(const CLI::App &app)
{
    std::vector<NamedOption> options;
    for (const CLI::Option *o : app.get_options()) {
        std::string name = o->get_single_name();
        if (o->count() == 0 || name == "scenario" || name == "junit" || name == "json" ||
            name == "out" || name == "help" || !is_board_option(name))
            continue;
        NamedOption n;
        n.name = name;
        if (o->get_expected_max() > 0) // a flag (--no-preload, --trace-collapse) takes none
            n.values = o->results();
        options.push_back(n);
    }
    return options;
}

// Runs the prepared scenario: a line per test as it ends, a summary, the reports.
int run_and_report(Prepared &p)
{
    signal(SIGPIPE, SIG_IGN);
    std::size_t width = 0;
    for (const auto &t : p.plan.scenario.tests)
        width = std::max(width, t.name.size());
    if (!p.quiet)
        std::printf("vboard test: %s: %zu tests\n", p.plan.scenario.path.c_str(),
                    p.plan.scenario.tests.size());
    if (!p.quiet && !p.plan.target.is_virtual())
        announce_real_target(p.plan);
    std::fflush(stdout);
    RunReport report = run_scenario(p.plan, [&](const TestResult &t) {
        if (!p.quiet || t.verdict == Verdict::failed || t.verdict == Verdict::error)
            print_line(t, width);
    });
    int status = exit_status_of(report);
    if (!report.error.empty())
        std::fprintf(stderr, "vboard: test: %s\n", report.error.c_str());

    int counts[4] = {0, 0, 0, 0};
    for (const auto &t : report.tests)
        ++counts[static_cast<int>(t.verdict)];
    if (!p.quiet) {
        std::printf("vboard test: %d passed, %d failed, %d errors, %d skipped%s (exit %d)\n",
                    counts[0], counts[1], counts[2], counts[3],
                    report.stopped_by != 0
                        ? ("; stopped by " + signal_name(report.stopped_by)).c_str()
                    : report.timed_out ? "; the scenario's time limit passed"
                                       : "",
                    status);
        if (p.plan.keep_files)
            std::printf("vboard test: files in %s\n", p.plan.folder.c_str());
    } else if (report.stopped_by != 0) {
        std::fprintf(stderr, "vboard: test: stopped by %s\n",
                     signal_name(report.stopped_by).c_str());
    } else if (report.timed_out) {
        std::fprintf(stderr, "vboard: test: the scenario's time limit passed\n");
    }
    std::fflush(stdout);

    if (!p.junit.empty())
        if (auto r = write_report(p.junit, junit_report(report)); !r)
            std::fprintf(stderr, "vboard: test: --junit: %s\n", r.message().c_str());
    if (!p.json.empty())
        if (auto r = write_report(p.json, json_report_text(report)); !r)
            std::fprintf(stderr, "vboard: test: --json: %s\n", r.message().c_str());
    return status;
}

} // namespace

namespace
{

// Where the tests run: the target, the PC's address on its network, the operator.
void add_target_options(CLI::App &app, TargetOptions &target)
{
    app.add_option("--target", target.target,
                   "The board the tests run on (default: the scenario's [target], else "
                   "virtual): virtual (a new virtual board), serial:PATH[,BAUD] (a real "
                   "board's serial console: raw, 8N1, default 115200 baud), tcp:HOST:PORT (a "
                   "console server's raw TCP port), command:CMD (a program whose standard "
                   "input and output are the board's console: ssh, telnet, a terminal program)")
        ->type_name("TARGET");
    app.add_option("--pc-address", target.pc_address,
                   "The PC's address on a real board's network: the PC App listens there "
                   "(port 20000) and {pc} in the start line is replaced by it")
        ->type_name("ADDR");
    app.add_option("--mirror", target.mirror,
                   "On a real board that runs vemo-mirror: take its mirror on [ADDR:]PORT (a "
                   "port alone: every address), and read the LEDs, digits, DIP switches, LCD, "
                   "requests and frames from it")
        ->type_name("[ADDR:]PORT");
    app.add_flag("--operator", target.operator_mode,
                 "On a real board, ask the person at the bench (on this terminal) to press "
                 "keys, set the DIP switches and judge what only a person can see");
}

// The command's own options and the board's (read again from the scenario's side, so their
// values here are not used); the footer says how they join the scenario's.
void add_command_options(CLI::App &app, Prepared &p, std::string &scenario_path, std::string &out,
                         TargetOptions &target, RunSettings &unused)
{
    app.add_option("scenario", scenario_path, "The scenario file (TOML)")
        ->required()
        ->type_name("SCENARIO");
    app.add_option("--junit", p.junit, "Write a JUnit XML report to FILE")->type_name("FILE");
    app.add_option("--json", p.json, "Write a JSON report to FILE")->type_name("FILE");
    app.add_option("--out", out,
                   "Keep the run's files in DIR: console log, trace, LCD pictures, audio, "
                   "the PC App's reports and frames")
        ->type_name("DIR");
    app.add_flag("--quiet", p.quiet,
                 "Write nothing of vboard's own on the terminal but errors and the tests that did "
                 "not pass (the exit status and the reports say the rest)");
    add_target_options(app, target);
    add_board_options(app, unused);
    app.footer("Targets: virtual, serial:PATH[,BAUD], tcp:HOST:PORT, command:CMD "
               "(docs/real-board.md).\nBoard options are those of vboard run; they are added "
               "to the scenario's [board] settings (ignored on a real board).\nAfter --, a "
               "program and its arguments replace the scenario's program.\n\n" +
               camera_patterns_help());
}

// What the command line may not ask of a scenario; the sentence is the whole message.
Result<void> check_command_line(const CLI::App &app, const std::vector<std::string> &program)
{
    // The expectations read every line of the trace as it is written.
    for (const char *whole_trace : {"--trace-collapse", "--trace-only"})
        if (app.count(whole_trace) > 0)
            return Error{std::string("vboard: test: ") + whole_trace +
                         ": not for a scenario, whose expectations read every line of the "
                         "trace"};
    if (!program.empty() && program[0].empty())
        return Error{"vboard: test: the program after -- is empty"};
    return {};
}

} // namespace

int scenario_command(int argc, char **argv)
{
    // After "--": a program and its arguments, taken whole.
    std::vector<std::string> program;
    int own_argc = argc;
    for (int k = 1; k < argc; ++k)
        if (std::string(argv[k]) == "--") {
            own_argc = k;
            program.assign(argv + k + 1, argv + argc);
            break;
        }

    CLI::App app{"vboard test: runs the tests of a scenario file on a new virtual board, or on a "
                 "real board through its console (--target). Exit status 0: every test passed "
                 "(or was skipped as not observable on the target); 1: a test failed; 2: a bad "
                 "scenario or option; 124: the scenario's time limit passed.",
                 "vboard test"};
    std::string scenario_path, out;
    Prepared p;
    TargetOptions target;
    RunSettings unused;
    add_command_options(app, p, scenario_path, out, target, unused);
    try {
        app.parse(own_argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // In the form of the scenario's own errors: "vboard: test: ...".
        const std::string text = tobrin::command_line::parse_error_text(app, e);
        std::fprintf(stderr, "vboard: %s%s\n",
                     text.rfind("test: ", 0) == 0 ? "" : "test: ", text.c_str());
        return BAD_INPUT;
    }
    if (auto r = check_command_line(app, program); !r) {
        std::fprintf(stderr, "%s\n", r.message().c_str());
        return BAD_INPUT;
    }
    auto prepared =
        prepare(p, scenario_path, command_line_board_options(app), program, out, target);
    int status = BAD_INPUT;
    p.plan.board.program.quiet = p.quiet;
    if (prepared)
        status = run_and_report(p);
    else
        std::fprintf(stderr, "%s\n", prepared.message().c_str());
    if (p.temporary_folder)
        std::filesystem::remove_all(p.plan.folder);
    return status;
}

} // namespace vboard::scenario
