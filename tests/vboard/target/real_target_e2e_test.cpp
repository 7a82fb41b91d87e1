// vboard test on a real board, played by the stand-in board: the factory scenario through a
// serial line (a pseudo-terminal pair), a console server's TCP port and a program, without
// and with --operator (the test answers as the person at the bench would: it presses the key
// and sets the switches on the stand-in's own virtual board, and says yes). Also a login, a
// board that does not echo, one that never shows its prompt, and one that resets mid-test.
#include "case_name.h"
#include "process_runner.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

using testsupport::BackgroundProcess;
using testsupport::PrintTo;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string FACTORY = std::string(SOURCE_DIR) + "/scenarios/factory.toml";

// A loopback address of this test process's own, 127.A.B.host: a real board connects to its
// PC address's port 20000 (nothing maps it), so a suite run beside another on the same
// machine must not share the address.
std::string own_loopback(int host)
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(1 + (pid >> 8) % 254) + "." + std::to_string(pid & 255) + "." +
           std::to_string(host);
}
const std::string STAND_IN_NAME = "stand-in";

// One stand-in board: its wrappers, its board folder, its console, its PC address.
struct Bench {
    TempDir dir;
    std::string pc; // a loopback address of its own, so that benches run side by side
    std::vector<std::string> env;
    std::unique_ptr<BackgroundProcess> board;
    std::string target;

    // program: the board program the stand-in's vemo runs (vemo-mirror for --mirror).
    explicit Bench(int n, const std::string &program = VEMO_BIN) : pc(own_loopback(20 + n))
    {
        std::filesystem::create_directories(dir.file("bin"));
        std::filesystem::create_directories(dir.file("run"));
        std::string wrapper = "#!/bin/sh\nexec " + std::string(VBOARD_BIN) + " run --name " +
                              STAND_IN_NAME + " --camera-source ramp --codec-in " + SOURCE_DIR +
                              "/scenarios/factory/chirp.wav -- " + program + " -i " + pc +
                              " \"$@\"\n";
        std::string vemo = dir.write("bin/vemo", wrapper);
        ::chmod(vemo.c_str(), 0755);
        env = {"XDG_RUNTIME_DIR=" + dir.file("run")};
    }

    // Starts the stand-in with a console of the kind (pty, tcp, command); gives the target.
    void start(const std::string &kind, const std::vector<std::string> &options = {})
    {
        std::vector<std::string> argv = {STAND_IN_BOARD, "--path", dir.file("bin")};
        argv.insert(argv.end(), options.begin(), options.end());
        if (kind == "command") {
            target = "command:";
            for (const auto &a : argv)
                target += a + " ";
            target += "--stdio";
            return;
        }
        argv.push_back(kind == "serial" ? "--pty" : "--listen");
        if (kind == "tcp")
            argv.push_back("127.0.0.1:0");
        RunOptions o;
        o.env = env;
        board = std::make_unique<BackgroundProcess>(argv, o);
        std::string line;
        ASSERT_TRUE(board->wait_for_output(
            [&](const std::string &out, const std::string &) {
                line = out.substr(0, out.find('\n'));
                return out.find('\n') != std::string::npos;
            },
            std::chrono::seconds(10)));
        target = kind == "serial" ? "serial:" + line : "tcp:127.0.0.1:" + line;
    }

    std::string scenario_file = FACTORY;

    std::vector<std::string> test_args(const std::vector<std::string> &more) const
    {
        std::vector<std::string> args = {
            VBOARD_BIN,        "test",  scenario_file,  "--target",         target,
            "--pc-address",    pc,      "--json",       dir.file("r.json"), "--junit",
            dir.file("j.xml"), "--out", dir.file("out")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    RunResult run(const std::vector<std::string> &more = {})
    {
        RunOptions o;
        o.env = env;
        o.timeout = std::chrono::seconds(240);
        return testsupport::run_process(test_args(more), o);
    }

    // With --operator: each request done on the stand-in's own virtual board, each question
    // answered yes. Returns what vboard test wrote; the count of questions in asked.
    RunResult run_with_operator(int &asked, int no_to_question = 0,
                                std::vector<std::string> more = {})
    {
        RunOptions o;
        o.env = env;
        more.push_back("--operator");
        BackgroundProcess test(test_args(more), o);
        std::size_t done = 0;
        asked = 0;
        while (true) {
            std::string line;
            bool ended = false;
            bool got = test.wait_for_output(
                [&](const std::string &out, const std::string &) {
                    auto end = out.find('\n', done);
                    if (end == std::string::npos)
                        return false;
                    line = out.substr(done, end - done);
                    done = end + 1;
                    ended = line.find(" passed, ") != std::string::npos;
                    return true;
                },
                std::chrono::seconds(120));
            if (!got || ended)
                break;
            answer(test, line, asked, no_to_question);
        }
        return test.wait(std::chrono::seconds(60));
    }

    // Question number no_to_question (from 1) is answered no.
    void answer(BackgroundProcess &test, const std::string &line, int &asked, int no_to_question)
    {
        const std::string PRESS = "Press key ", DIP = "Set the DIP switches to ";
        RunOptions o;
        o.env = env;
        if (line.starts_with(PRESS)) {
            std::string key =
                line.substr(PRESS.size(), line.find(' ', PRESS.size()) - PRESS.size());
            EXPECT_EQ(
                testsupport::run_process({VBOARD_BIN, "press", key, "--name", STAND_IN_NAME}, o)
                    .status,
                0);
        } else if (line.starts_with(DIP)) {
            EXPECT_EQ(
                testsupport::run_process(
                    {VBOARD_BIN, "dip", line.substr(DIP.size(), 4), "--name", STAND_IN_NAME}, o)
                    .status,
                0);
        } else if (!line.ends_with("[y/n]")) {
            return;
        }
        ++asked;
        bool no = asked == no_to_question;
        test.write_stdin(!line.ends_with("[y/n]") ? "\n" : no ? "n\n" : "y\n");
    }
};

std::map<std::string, nlohmann::json> tests_of(const std::string &json_path)
{
    auto j = nlohmann::json::parse(testsupport::read_file(json_path));
    std::map<std::string, nlohmann::json> v;
    for (const auto &t : j["tests"])
        v[t["name"]] = t;
    return v;
}

// The JSON report against docs/scenario-report.schema.json: empty when it matches (or when
// python3-jsonschema is not there to tell), else the validator's message.
std::string schema_check(const std::string &json_path)
{
    const std::string python = SYSTEM_PYTHON;
    if (python.empty() || testsupport::run_process({python, "-c", "import jsonschema"}).status != 0)
        return "";
    auto r = testsupport::run_process(
        {python, "-c",
         "import json, sys, jsonschema\n"
         "jsonschema.validate(json.load(open(sys.argv[1])), "
         "json.load(open(sys.argv[2])))\n",
         json_path, std::string(SOURCE_DIR) + "/docs/scenario-report.schema.json"});
    return r.status == 0 ? "" : r.err;
}

const char *const NOT_OBSERVED[] = {"LED test", "codec records and plays", "camera viewer",
                                    "PC and LCD stream"};
const char *const OBSERVED[] = {"PC stream", "quit"};

class Transports : public ::testing::TestWithParam<const char *>
{
};

// The console and PC tests pass; the others are skipped, not observable on the target.
TEST_P(Transports, FactoryScenarioPassesWhatTheTargetObserves)
{
    int n = std::string(GetParam()) == "serial" ? 1 : std::string(GetParam()) == "tcp" ? 2 : 3;
    Bench bench(n);
    bench.start(GetParam());
    RunResult r = bench.run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("vboard test: the PC App listens on " + bench.pc +
                         ":20000, where the board connects"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("vboard test: ignored on " + bench.target +
                         " (settings of the virtual board): clock, camera-source, codec-in"),
              std::string::npos)
        << r.out;
    auto tests = tests_of(bench.dir.file("r.json"));
    for (const char *name : OBSERVED) {
        EXPECT_EQ(tests[name]["verdict"], "passed") << name << "\n" << r.out;
        EXPECT_EQ(tests[name]["decided_by"], "vboard");
    }
    for (const char *name : NOT_OBSERVED) {
        EXPECT_EQ(tests[name]["verdict"], "skipped") << name;
        EXPECT_TRUE(tests[name]["reason"].get<std::string>().starts_with("not observable on " +
                                                                         bench.target + ": "))
            << tests[name]["reason"];
    }
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file(bench.dir.file("j.xml").c_str()));
    auto led = junit.select_node("//testcase[@name='LED test']/skipped").node();
    EXPECT_TRUE(std::string(led.attribute("message").value()).starts_with("not observable on "));
    EXPECT_EQ(nlohmann::json::parse(testsupport::read_file(bench.dir.file("r.json")))["target"],
              bench.target);
    EXPECT_EQ(schema_check(bench.dir.file("r.json")), "");
}

// With the person at the bench: every test passes, those judged by a person so marked.
TEST_P(Transports, FactoryScenarioWithTheOperatorPassesEveryTest)
{
    int n = std::string(GetParam()) == "serial" ? 4 : std::string(GetParam()) == "tcp" ? 5 : 6;
    Bench bench(n);
    bench.start(GetParam());
    int asked = 0;
    RunResult r = bench.run_with_operator(asked);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Press key 5 on the keypad, then Enter\n"), std::string::npos);
    EXPECT_NE(r.out.find("Set the DIP switches to 0xFF (on: 0 1 2 3 4 5 6 7), then Enter\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Do the LEDs show 0xFB (on: 0 1 3 4 5 6 7)? [y/n]\n"), std::string::npos);
    EXPECT_GT(asked, 10);
    auto tests = tests_of(bench.dir.file("r.json"));
    for (const char *name : NOT_OBSERVED) {
        EXPECT_EQ(tests[name]["verdict"], "passed") << name << "\n" << r.out;
        EXPECT_EQ(tests[name]["decided_by"], "operator") << name;
    }
    for (const char *name : OBSERVED)
        EXPECT_EQ(tests[name]["verdict"], "passed") << name;
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file(bench.dir.file("j.xml").c_str()));
    auto prop =
        junit.select_node("//testcase[@name='LED test']/properties/property[@name='decided_by']");
    EXPECT_EQ(std::string(prop.node().attribute("value").value()), "operator");
    EXPECT_FALSE(junit.select_node("//testcase[@name='quit']/properties"));
    EXPECT_EQ(schema_check(bench.dir.file("r.json")), "");
}

// An operator who says no fails the test, for the reason asked; its recover steps bring the
// program back, and the tests after it pass.
TEST(RealBoard, OperatorsNoFailsTheTest)
{
    Bench bench(8);
    bench.start("serial");
    int asked = 0;
    RunResult r = bench.run_with_operator(asked, 2); // the DIP switches set, then the LEDs
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto tests = tests_of(bench.dir.file("r.json"));
    EXPECT_EQ(tests["LED test"]["verdict"], "failed") << r.out;
    EXPECT_EQ(tests["LED test"]["decided_by"], "operator");
    EXPECT_NE(tests["LED test"]["failure"].get<std::string>().find(
                  "dip: the operator answered no to \"Are the DIP switches at 0xFF"),
              std::string::npos)
        << tests["LED test"]["failure"];
    for (const char *name : {"codec records and plays", "camera viewer", "PC stream", "quit"})
        EXPECT_EQ(tests[name]["verdict"], "passed") << name << "\n" << r.out;
}

// The board runs vemo-mirror and vboard test takes its mirror: the switches, the LCD, the
// requests and the frames are read from it, and the person at the bench only acts (sets the
// switches, presses the keys). The steps are the factory scenario's, without its LED timing,
// which wall time with a person in the loop cannot hold to 125 ms.
const char MIRROR_SCENARIO[] = R"(program = ["vemo"]
timeout = 120
[[test]]
name = "switches and LEDs"
steps = [
  { expect_console = "Input Test Num:" },
  { send = "0" },
  { dip = "0x5A" },
  { wait = 1.0 },
  { expect = { dip = "0x5A", lcd_blank = true, requests = ["DIPSW_READ", "HUHU_SET_LED"] } },
  { press = 5 },
  { expect_console = "Any Key To Ret:", within = 5 },
  { send = "5" },
]
[[test]]
name = "camera viewer"
steps = [
  { expect_console = "Input Test Num:" },
  { send = "1" },
  { expect_console = "PC and LCD" },
  { send = "1" },
  { expect_console = "Any : Stop" },
  { send = "1" },
  { wait = 1.0 },
  { expect = { lcd_png = "@FACTORY@/ramp-lcd.png", frames_read = 20 } },
  { press = 5 },
  { expect_console = "EOF CCM to LCD", within = 5 },
  { expect_console = "Any : Stop" },
  { send = "0" },
  { expect_console = "Any Key To Ret:" },
  { send = "5" },
  { expect_console = "Input Test Num:" },
  { send = "#" },
]
)";

TEST(RealBoard, MirrorMakesThePanelObservable)
{
    if (std::string(VEMO_MIRROR_BIN).empty())
        GTEST_SKIP() << "this build has no vemo-mirror (TOBRIN_MIRROR=OFF)";
    Bench bench(9, VEMO_MIRROR_BIN);
    std::string scenario = MIRROR_SCENARIO;
    scenario.replace(scenario.find("@FACTORY@"), 9, std::string(SOURCE_DIR) + "/scenarios/factory");
    bench.scenario_file = bench.dir.write("mirror.toml", scenario);
    bench.start("command");
    int asked = 0;
    RunResult r = bench.run_with_operator(asked, 0, {"--mirror", bench.pc + ":20001"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto tests = tests_of(bench.dir.file("r.json"));
    for (const char *name : {"switches and LEDs", "camera viewer"}) {
        EXPECT_EQ(tests[name]["verdict"], "passed") << name << "\n" << r.out;
        EXPECT_NE(tests[name].value("decided_by", ""), "operator") << name;
    }
    // The person was asked to act, never to judge.
    EXPECT_EQ(r.out.find("[y/n]"), std::string::npos) << r.out;
    EXPECT_EQ(asked, 3) << "the switches and the two keys: " << r.out;
    const auto mirrored = testsupport::read_file(bench.dir.file("out/mirror.jsonl"));
    EXPECT_NE(mirrored.find("\"name\":\"HUHU_SET_LED\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Targets, Transports, ::testing::Values("serial", "tcp", "command"),
                         [](const auto &row) { return std::string(row.param); });

// The menu and the end of the program, and a step that resets a board that resets on it.
const std::string SHELL_SCENARIO = R"(program = ["vemo"]
timeout = 90
[target]
prompt_within = 3
[[test]]
name = "menu"
steps = [{ expect_console = "Input Test Num:" }, { send = "1" }, { expect_console = "PC and LCD" },
         { send = "0" }, { expect_console = "Any Key To Ret:" }, { send = "5" }]
[[test]]
name = "reset"
steps = [{ expect_console = "Input Test Num:" }, { send = "reset-now" },
         { expect_console = "never shown", within = 5 }]
[[test]]
name = "quit"
steps = [{ expect_console = "Input Test Num:" }, { send = "#" },
         { expect = { exit_status = 0, console = "Quit Test Prog" } }]
)";

struct ShellCase {
    const char *name;
    std::vector<std::string> board; // the stand-in's options
    std::vector<std::string> env;   // beside the bench's
    int status;                     // vboard test's
    std::map<std::string, std::string> verdicts;
    std::string message; // in the first test's failure or the reasons
};

class Shells : public ::testing::TestWithParam<ShellCase>
{
};

TEST_P(Shells, GiveTheirVerdicts)
{
    const ShellCase &c = GetParam();
    Bench bench(30); // no [pc]: no PC App listens on its address
    bench.scenario_file = bench.dir.write("shell.toml", SHELL_SCENARIO);
    bench.env.insert(bench.env.end(), c.env.begin(), c.env.end());
    bench.start("serial", c.board);
    RunResult r = bench.run();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    auto tests = tests_of(bench.dir.file("r.json"));
    std::string texts;
    for (const auto &[name, verdict] : c.verdicts) {
        EXPECT_EQ(tests[name]["verdict"], verdict) << name << "\n" << r.out;
        for (const char *key : {"failure", "reason"})
            if (tests[name][key].is_string())
                texts += tests[name][key].get<std::string>() + "\n";
    }
    EXPECT_NE(texts.find(c.message), std::string::npos) << texts;
    EXPECT_EQ(schema_check(bench.dir.file("r.json")), "");
    // Never the password, never the runner's own typing.
    std::string files = r.out + r.err + testsupport::read_file(bench.dir.file("r.json")) +
                        testsupport::read_file(bench.dir.file("j.xml"));
    if (std::filesystem::exists(bench.dir.file("out/console.log")))
        files += testsupport::read_file(bench.dir.file("out/console.log"));
    EXPECT_EQ(files.find("bench-secret"), std::string::npos);
    EXPECT_EQ(files.find("vemo; echo"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    RealBoard, Shells,
    ::testing::Values(ShellCase{"echoing_board_resets_mid_test",
                                {"--reset-on", "reset-now"},
                                {},
                                1,
                                {{"menu", "passed"}, {"reset", "error"}, {"quit", "skipped"}},
                                "not run: the board reset during the test \"reset\""},
                      ShellCase{
                          "board_without_echo",
                          {"--no-echo", "--reset-on", "reset-now"},
                          {},
                          1,
                          {{"menu", "passed"}, {"reset", "error"}},
                          "the board reset: its boot text \"Linux version\" showed on the console"},
                      ShellCase{"login_from_the_environment",
                                {"--login", "root", "--password", "bench-secret"},
                                {"VBOARD_LOGIN=root", "VBOARD_PASSWORD=bench-secret"},
                                1,
                                {{"menu", "passed"}, {"reset", "failed"}},
                                "\"never shown\" not seen"},
                      ShellCase{"login_without_credentials",
                                {"--login", "root", "--password", "bench-secret"},
                                {},
                                1,
                                {{"menu", "error"}, {"reset", "skipped"}, {"quit", "skipped"}},
                                "the board asks for a login and none was given"},
                      ShellCase{"board_never_shows_its_prompt",
                                {"--no-prompt"},
                                {},
                                1,
                                {{"menu", "error"}, {"reset", "skipped"}, {"quit", "skipped"}},
                                "the shell's prompt \"# \" did not show within 3 s"}),
    testsupport::RowName{});

} // namespace

namespace
{

TEST(RealBoardCommandLine, HelpListsTheTargetsAndFaultsGiveTheirStatus)
{
    RunResult help = testsupport::run_process({VBOARD_BIN, "test", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *target : {"--target TARGET", "virtual", "serial:PATH[,BAUD]", "tcp:HOST:PORT",
                               "command:CMD", "--pc-address ADDR", "--operator"})
        EXPECT_NE(help.out.find(target), std::string::npos) << target;

    RunResult bad = testsupport::run_process({VBOARD_BIN, "test", FACTORY, "--target", "usb:0"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("vboard: test: --target: not a target"), std::string::npos) << bad.err;

    // A console that cannot be opened: the first test is the error, with the reason; the
    // rest are not run.
    TempDir dir;
    RunResult gone = testsupport::run_process({VBOARD_BIN, "test", FACTORY, "--target",
                                               "serial:" + dir.file("ttyUSB9"), "--pc-address",
                                               own_loopback(40), "--json", dir.file("r.json")});
    EXPECT_EQ(gone.status, 1) << gone.out << gone.err;
    auto tests = tests_of(dir.file("r.json"));
    EXPECT_EQ(tests["LED test"]["verdict"], "error");
    EXPECT_NE(
        tests["LED test"]["failure"].get<std::string>().find("cannot open " + dir.file("ttyUSB9")),
        std::string::npos);
    EXPECT_EQ(tests["quit"]["verdict"], "skipped");
}

} // namespace

namespace
{

// The processes whose command line names the folder (the stand-in and what runs on it).
int processes_naming(const std::string &folder)
{
    int count = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        // A process may end between the listing and the read (ESRCH): it names nothing.
        try {
            std::ifstream f(e.path() / "cmdline");
            std::string cmdline((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
            count += cmdline.find(folder) != std::string::npos;
        } catch (const std::exception &) {
        }
    }
    return count;
}

// SIGTERM while a test waits: that test is the error, the rest are not run, the reports are
// written, the program behind the console is ended, and the status says which signal.
TEST(RealBoard, SigtermEndsTheRunWithReportsAndNothingLeftRunning)
{
    Bench bench(9);
    bench.scenario_file = bench.dir.write("wait.toml", R"(program = ["vemo"]
[[test]]
name = "waits"
steps = [{ expect_console = "Input Test Num:" }, { expect_console = "never shown", within = 60 }]
[[test]]
name = "after"
steps = [{ send = "#" }]
)");
    bench.start("command");
    RunOptions o;
    o.env = bench.env;
    BackgroundProcess test(bench.test_args({}), o);
    ASSERT_TRUE(test.wait_for_output(
        [](const std::string &out, const std::string &) {
            return out.find("the program started with") != std::string::npos;
        },
        std::chrono::seconds(20)));
    // The program runs on the stand-in's board: the first step is done or nearly.
    bool board_runs = false;
    for (int i = 0; i < 200 && !board_runs; ++i) {
        board_runs = testsupport::run_process({VBOARD_BIN, "list"}, o).out.find(STAND_IN_NAME) !=
                     std::string::npos;
        if (!board_runs)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(board_runs);
    EXPECT_GT(processes_naming(bench.dir.path()), 0);
    test.send_signal(SIGTERM);
    RunResult r = test.wait(std::chrono::seconds(30));
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    auto tests = tests_of(bench.dir.file("r.json"));
    EXPECT_EQ(tests["waits"]["verdict"], "error") << r.out;
    EXPECT_NE(tests["waits"]["failure"].get<std::string>().find("stopped by SIGTERM"),
              std::string::npos)
        << tests["waits"]["failure"];
    EXPECT_EQ(tests["after"]["verdict"], "skipped");
    EXPECT_EQ(tests["after"]["reason"], "not run: vboard test was stopped by SIGTERM");
    EXPECT_EQ(schema_check(bench.dir.file("r.json")), "");
    for (int i = 0; i < 50 && processes_naming(bench.dir.path()) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(processes_naming(bench.dir.path()), 0) << "the stand-in ended";
    std::string boards;
    for (int i = 0; i < 50; ++i) {
        boards = testsupport::run_process({VBOARD_BIN, "list"}, o).out;
        if (boards.find(STAND_IN_NAME) == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(boards.find(STAND_IN_NAME), std::string::npos) << "its board ended: " << boards;
}

} // namespace
