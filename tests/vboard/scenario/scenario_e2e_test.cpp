// vboard test end to end: the factory scenario on the real vemo, with the PC App; each
// fault of the fault table fails exactly its test; the reports parse and match their
// schema; bad scenarios and options, and the time limit, give their exit statuses.
#include "case_name.h"
#include "pc_stand_in.h"
#include "process_runner.h"
#include "trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

using testsupport::run_process;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string FACTORY = std::string(SOURCE_DIR) + "/scenarios/factory.toml";
const std::vector<std::string> FACTORY_TESTS = {"LED test",          "codec records and plays",
                                                "camera viewer",     "PC stream",
                                                "PC and LCD stream", "quit"};

// The timeout bounds the whole child process, apart from any limit the scenario sets. The default
// leaves room for a full factory run; callers with short scenarios pass less.
RunResult vboard_test(std::vector<std::string> args,
                      std::chrono::seconds timeout = std::chrono::seconds(180))
{
    args.insert(args.begin(), {VBOARD_BIN, "test"});
    RunOptions o;
    o.timeout = timeout;
    return run_process(args, o);
}

// Callers look names up with operator[], so a test absent from the report yields an empty verdict
// and fails the comparison instead of throwing. Two tests of the same name would leave only the
// later verdict.
std::map<std::string, std::string> verdicts(const std::string &json_path)
{
    auto j = nlohmann::json::parse(testsupport::read_file(json_path));
    std::map<std::string, std::string> v;
    for (const auto &t : j["tests"])
        v[t["name"]] = t["verdict"];
    return v;
}

// An empty SYSTEM_PYTHON means there is no interpreter to run, so it is tested before the process
// is started. Importing the module is the check that it is installed.
bool have_schema_validator()
{
    std::string python = SYSTEM_PYTHON;
    return !python.empty() && run_process({python, "-c", "import jsonschema"}).status == 0;
}

// The JSON report against docs/scenario-report.schema.json, with python3-jsonschema: empty
// when it matches, else the validator's message.
std::string schema_check(const std::string &json_path)
{
    std::string python = SYSTEM_PYTHON;
    // The script gets the report as its first argument and the schema as its second. A mismatch
    // raises an exception, so Python exits with a nonzero status and its message is on the error
    // stream.
    auto r =
        run_process({python, "-c",
                     "import json, sys, jsonschema\n"
                     "jsonschema.validate(json.load(open(sys.argv[1])), "
                     "json.load(open(sys.argv[2])))\n",
                     json_path, std::string(SOURCE_DIR) + "/docs/scenario-report.schema.json"});
    return r.status == 0 ? "" : r.err;
}

TEST(ScenarioE2e, FactoryPassesWithReportsAndFiles)
{
    TempDir dir;
    auto r = vboard_test({FACTORY, "--junit", dir.file("j.xml"), "--json", dir.file("r.json"),
                          "--out", dir.file("run")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // One line per test as it ends: its name and verdict.
    for (const auto &name : FACTORY_TESTS)
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("6 passed, 0 failed, 0 errors, 0 skipped (exit 0)"), std::string::npos)
        << r.out;

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(dir.file("j.xml").c_str()));
    auto suite = doc.child("testsuites").child("testsuite");
    EXPECT_STREQ(suite.attribute("tests").value(), "6");
    EXPECT_STREQ(suite.attribute("failures").value(), "0");
    std::size_t cases = 0;
    for (auto c : suite.children("testcase")) {
        EXPECT_EQ(c.attribute("name").value(), FACTORY_TESTS[cases]);
        EXPECT_FALSE(c.child("failure")) << c.attribute("name").value();
        ++cases;
    }
    EXPECT_EQ(cases, 6u);

    auto v = verdicts(dir.file("r.json"));
    for (const auto &name : FACTORY_TESTS)
        EXPECT_EQ(v[name], "passed") << name;

    for (const char *f : {"console.log", "trace.jsonl", "lcd.png", "codec-out.wav",
                          "pc-1/report.json", "pc-2/report.json"})
        EXPECT_TRUE(std::filesystem::exists(dir.file("run/") + f)) << f;
    // Two streams, two runs of the PC App: none waits for a third.
    EXPECT_FALSE(std::filesystem::exists(dir.file("run/pc-3")));
    EXPECT_NE(testsupport::read_file(dir.file("run/console.log")).find("Quit Test Prog"),
              std::string::npos);
}

TEST(ScenarioE2e, TwoRunsAtOnceBesideAForeignPcAppBothPass)
{
    // Each run's PC App listens on a free port of its own, and the board's connections to
    // the PC App's port (127.0.0.1:20000, the program's default) go there: the program on
    // 127.0.0.1:20000 that accepts and closes every connection meets neither run, nor do
    // the runs meet each other: each connection reached the PC App of its own stream.
    testsupport::ForeignPcApp foreign;
    TempDir one, two;
    std::vector<const TempDir *> dirs{&one, &two};
    std::vector<std::unique_ptr<testsupport::BackgroundProcess>> runs;
    for (const TempDir *d : dirs)
        runs.push_back(std::make_unique<testsupport::BackgroundProcess>(std::vector<std::string>{
            VBOARD_BIN, "test", FACTORY, "--json", d->file("r.json"), "--out", d->file("run")}));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        RunResult r = runs[i]->wait(std::chrono::seconds(180));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        for (const auto &[name, verdict] : verdicts(dirs[i]->file("r.json")))
            EXPECT_EQ(verdict, "passed") << name;
        // One connection a PC stream, each to the PC App of its own stream's run.
        auto trace = testsupport::read_trace(dirs[i]->file("run/trace.jsonl"));
        auto connects = trace.of("board", "connect");
        ASSERT_EQ(connects.size(), 2u) << trace.text;
        for (std::size_t k = 0; k < connects.size(); ++k) {
            std::string pc = dirs[i]->file("run/pc-" + std::to_string(k + 1) + "/pcapp.err");
            EXPECT_EQ(connects[k].value("asked", ""), "127.0.0.1:20000");
            EXPECT_NE(testsupport::read_file(pc).find("pcapp: listening on " +
                                                      connects[k].value("to", "") + "\n"),
                      std::string::npos)
                << connects[k].dump();
        }
    }
}

TEST(ScenarioE2e, EachFaultFailsItsTestAndOnlyThat)
{
    const std::pair<const char *, const char *> table[] = {
        {"lcd:HUHU_SET_LED", "LED test"},
        {"lcd:SEVENSEG_SET", "LED test"},
        {"lcd:LCD_DRAW_BITMAP", "camera viewer"},
        {"codec:CODEC_PLAY_START", "codec records and plays"},
    };
    for (const auto &[fault, failing] : table) {
        TempDir dir;
        auto r = vboard_test({FACTORY, "--fault", fault, "--json", dir.file("r.json"), "--junit",
                              dir.file("j.xml"), "--out", dir.file("run")});
        EXPECT_EQ(r.status, 1) << fault << "\n" << r.out << r.err;
        auto v = verdicts(dir.file("r.json"));
        for (const auto &name : FACTORY_TESTS)
            EXPECT_EQ(v[name], name == failing ? "failed" : "passed") << fault << ": " << name;
        // The failure names the step, and the LCD picture and trace come along.
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(dir.file("j.xml").c_str())) << fault;
        auto c = doc.child("testsuites")
                     .child("testsuite")
                     .find_child_by_attribute("testcase", "name", failing);
        std::string message = c.child("failure").attribute("message").value();
        EXPECT_EQ(message.rfind("step ", 0), 0u) << fault << ": " << message;
        std::string out = c.child("system-out").text().get();
        EXPECT_NE(out.find("lcd.png]]"), std::string::npos) << out;
        EXPECT_NE(out.find("trace.jsonl]]"), std::string::npos) << out;
    }
}

TEST(ScenarioE2e, ReportsOfRealRunsMatchTheirSchema)
{
    if (!have_schema_validator())
        GTEST_SKIP() << "python3-jsonschema is not installed (scripts/setup.sh installs it)";
    // A run with a failed test, its recover steps and every kind of measurement.
    TempDir dir;
    auto r = vboard_test({FACTORY, "--fault", "lcd:HUHU_SET_LED", "--json", dir.file("f.json"),
                          "--out", dir.file("run")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(schema_check(dir.file("f.json")), "");
    // A run that passes its time limit: an error, a skipped test, no files kept.
    std::string slow = dir.write("slow.toml", "program = [\"/bin/sleep\", \"60\"]\ntimeout = 1\n"
                                              "[[test]]\nname = \"waits\"\n"
                                              "steps = [{ expect_console = \"x\" }]\n"
                                              "[[test]]\nname = \"after\"\nsteps = []\n");
    r = vboard_test({slow, "--json", dir.file("t.json")}, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 124) << r.out << r.err;
    EXPECT_EQ(schema_check(dir.file("t.json")), "");
}

// One row of the bad-input table: either a broken scenario of its own, or the good factory
// scenario with a bad option in args.
struct BadInput {
    const char *what;
    std::string scenario; // written to s.toml; empty: the factory
    std::vector<std::string> args;
    // Text that must appear in the error output. For a scenario row it starts at the bare file
    // name, and the test puts the directory in front.
    std::string message;
};

TEST(ScenarioE2e, BadScenariosAndOptionsExit2NamingTheirPlace)
{
    TempDir dir;
    const std::string ok_test = "[[test]]\nname = \"t\"\nsteps = [{ send = \"#\" }]\n";
    const BadInput cases[] = {
        {"TOML syntax", "program = [\"vemo\"\n", {}, "s.toml:1: "},
        {"unknown board option",
         "program = [\"vemo\"]\n[board]\nclok = \"virtual\"\n" + ok_test,
         {},
         "s.toml:3: board.clok: not an option of vboard run"},
        {"bad board value",
         "program = [\"vemo\"]\n[board]\nclock = \"virtual\"\ndip = 300\n" + ok_test,
         {},
         "s.toml:4: board.dip: not a number from 0 to 255, got 300"},
        {"bad clock",
         "program = [\"vemo\"]\n[board]\nclock = \"fast\"\n" + ok_test,
         {},
         "s.toml:3: board.clock: "},
        {"missing input file",
         "program = [\"vemo\"]\n[board]\ncodec-in = \"no.wav\"\n" + ok_test,
         {},
         "s.toml:3: board.codec-in: "},
        {"program not found",
         "program = [\"no-such-program\"]\n" + ok_test,
         {},
         "s.toml:1: program: cannot find 'no-such-program'"},
        {"pc report",
         "program = [\"vemo\"]\n[pc]\nreport = \"r.json\"\n" + ok_test,
         {},
         "s.toml:3: pc.report: "},
        {"bad command-line option",
         "",
         {"--dip", "0x1FF"},
         "vboard: test: --dip: not a number from 0 to 255, got 0x1FF"},
        {"unknown option", "", {"--bogus"}, "vboard: test: "},
        {"unwritable report",
         "",
         {"--junit", "/nonexistent/dir/j.xml"},
         "vboard: test: cannot write /nonexistent/dir/j.xml"},
    };
    for (const auto &c : cases) {
        std::string path = FACTORY;
        if (!c.scenario.empty()) {
            path = dir.write("s.toml", c.scenario);
        }
        std::vector<std::string> args{path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = vboard_test(args, std::chrono::seconds(30));
        EXPECT_EQ(r.status, 2) << c.what << "\n" << r.err;
        std::string expected =
            c.scenario.empty() ? c.message : path.substr(0, path.size() - 6) + c.message;
        EXPECT_NE(r.err.find(expected), std::string::npos)
            << c.what << ": wanted \"" << expected << "\" in:\n"
            << r.err;
        EXPECT_EQ(r.out, "") << c.what; // nothing ran
    }
}

TEST(ScenarioE2e, TimeLimitExits124AndReportsIt)
{
    // A program that never answers: the wait for its text outlives the scenario's limit.
    TempDir dir;
    // The step would wait up to 100, far beyond the scenario's limit of 1, so it is the limit that
    // ends the run. The second test is there to show what becomes of tests that were not reached.
    std::string s =
        dir.write("slow.toml", "program = [\"/bin/sleep\", \"60\"]\n"
                               "timeout = 1\n"
                               "[[test]]\nname = \"waits\"\n"
                               "steps = [{ expect_console = \"never\", within = 100 }]\n"
                               "[[test]]\nname = \"after\"\nsteps = [{ send = \"x\" }]\n");
    auto r = vboard_test({s, "--junit", dir.file("j.xml"), "--json", dir.file("r.json")},
                         std::chrono::seconds(60));
    EXPECT_EQ(r.status, 124) << r.out << r.err;
    auto v = verdicts(dir.file("r.json"));
    // A test cut off by the limit is an error, not a failure, since its check was never decided;
    // the one after it is skipped. JUnit must count them the same way.
    EXPECT_EQ(v["waits"], "error");
    EXPECT_EQ(v["after"], "skipped");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(dir.file("j.xml").c_str()));
    auto suite = doc.child("testsuites").child("testsuite");
    EXPECT_STREQ(suite.attribute("errors").value(), "1");
    EXPECT_STREQ(suite.attribute("skipped").value(), "1");
}

TEST(ScenarioE2e, WaitForTextThatCannotComeEndsAtOnce)
{
    // The menu waits for input: a prompt that is not on the screen can never come, and the
    // test fails with that reason instead of waiting out its bound.
    TempDir dir;
    // The first step waits until the menu prompt is up, so the second starts while the program is
    // waiting for input. The recover step then sends the key that quits, which lets the next test
    // check the exit status.
    std::string s =
        dir.write("s.toml", "program = [\"vemo\"]\n[board]\nclock = \"virtual\"\n"
                            "[[test]]\nname = \"wrong prompt\"\n"
                            "steps = [{ expect_console = \"Input Test Num:\" },\n"
                            "  { expect_console = \"No such prompt\", within = 86400 }]\n"
                            "recover = [{ send = \"#\" }]\n"
                            "[[test]]\nname = \"ended\"\n"
                            "steps = [{ expect = { exit_status = 0 } }]\n");
    auto r = vboard_test({s, "--json", dir.file("r.json")}, std::chrono::seconds(60));
    // One failed test makes the status 1 even though the program itself ended with 0 and the later
    // test passed.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto v = verdicts(dir.file("r.json"));
    EXPECT_EQ(v["wrong prompt"], "failed");
    EXPECT_EQ(v["ended"], "passed"); // the recover step quit the program
    // A bound that ran out could also give a failed test, so the stated reason is what shows that
    // the wait was given up early.
    EXPECT_NE(r.out.find("the program waits for input"), std::string::npos) << r.out;
}

} // namespace

TEST(ScenarioE2e, QuietShowsOnlyTheTestsThatDidNotPass)
{
    // Two quick tests on a shell, one passing, one failing, with a front panel: quiet, the
    // terminal shows the failing test's line alone; the reports are as without --quiet.
    TempDir dir;
    std::string s = dir.write(
        "s.toml", "program = [\"/bin/sh\", \"-c\", \"echo ready; read x\"]\n"
                  "[board]\npanel = \"127.0.0.1:0\"\n"
                  "[[test]]\nname = \"greets\"\nsteps = [{ expect_console = \"ready\" }]\n"
                  "[[test]]\nname = \"answers\"\n"
                  "steps = [{ expect_console = \"never\", within = 0.2 }]\n"
                  "recover = [{ send = \"x\" }]\n");
    auto r = vboard_test({s, "--quiet", "--json", dir.file("r.json")}, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    auto lines = std::count(r.out.begin(), r.out.end(), '\n');
    EXPECT_EQ(lines, 1) << r.out;
    EXPECT_EQ(r.out.rfind("answers  failed", 0), 0u) << r.out;
    auto v = verdicts(dir.file("r.json"));
    EXPECT_EQ(v["greets"], "passed");
    EXPECT_EQ(v["answers"], "failed");

    // Without it: the header, both lines, the summary, and the board's set-up lines.
    r = vboard_test({s}, std::chrono::seconds(60));
    EXPECT_NE(r.out.find("greets   passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 passed, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("vboard: front panel at"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vboard: board "), std::string::npos) << r.err;
}

namespace
{

// The board time every step of every test ended at, from a JSON report.
std::vector<double> step_board_times(const std::string &json_path)
{
    auto j = nlohmann::json::parse(testsupport::read_file(json_path));
    std::vector<double> times;
    for (const auto &t : j["tests"])
        for (const auto &s : t["steps"])
            times.push_back(s["board_time"].get<double>());
    return times;
}

} // namespace

TEST(ScenarioE2e, VirtualClockGivesTheSameBoardTimesBesideBusyCores)
{
    // A console step between two panel steps: board time must not run on while vboard has
    // not yet read the console, or the DIP change comes late and the LEDs differ. 20 runs,
    // 8 at once, with every core kept busy: the same board time at every step, every pass.
    TempDir dir;
    std::string s = dir.write("led.toml", "program = [\"vemo\"]\ntimeout = 120\n"
                                          "[board]\nclock = \"virtual\"\n"
                                          "[[test]]\nname = \"LED test\"\nsteps = [\n"
                                          "  { expect_console = \"Input Test Num:\" },\n"
                                          "  { send = \"0\" },\n"
                                          "  { expect_console = \"Any Key to stop\" },\n"
                                          "  { dip = \"0x0F\" },\n"
                                          "  { wait = 1.06 },\n"
                                          "  { expect = { leds = \"0x0E\" } },\n"
                                          "  { press = 5 },\n"
                                          "  { expect_console = \"Any Key To Ret:\" },\n"
                                          "  { send = \"5\" },\n]\n");
    constexpr int RUNS = 20, AT_ONCE = 8;
    std::atomic<bool> busy{true};
    std::vector<std::thread> loads;
    for (unsigned n = 0; n < std::max(1u, std::thread::hardware_concurrency()); ++n)
        loads.emplace_back([&busy] {
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    std::vector<RunResult> results(RUNS);
    std::atomic<int> next{0};
    std::vector<std::thread> runners;
    for (int k = 0; k < AT_ONCE; ++k)
        runners.emplace_back([&] {
            for (int i; (i = next++) < RUNS;)
                results[i] =
                    vboard_test({s, "--json", dir.file("r" + std::to_string(i) + ".json")});
        });
    for (auto &t : runners)
        t.join();
    busy = false;
    for (auto &t : loads)
        t.join();

    const std::vector<double> first = step_board_times(dir.file("r0.json"));
    EXPECT_EQ(first.size(), 9u);
    for (int i = 0; i < RUNS; ++i) {
        EXPECT_EQ(results[i].status, 0) << "run " << i << ": " << results[i].out << results[i].err;
        EXPECT_EQ(step_board_times(dir.file("r" + std::to_string(i) + ".json")), first)
            << "run " << i << ": " << results[i].out;
    }
}

TEST(ScenarioE2e, AScenarioIsFoundByItsName)
{
    // From another folder a bare name is a scenario's name (the repository's scenarios/ for
    // this build tree's vboard); a file of that name in the folder comes first.
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.timeout = std::chrono::seconds(60);
    auto r = run_process({VBOARD_BIN, "test", "nosuch"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "nosuch: cannot read the scenario: No such file or directory\n");
    dir.write("factory", "program = [\"/bin/true\"]\n[[test]]\nname = \"mine\"\n"
                         "steps = [{ expect = { exit_status = 0 } }]\n");
    r = run_process({VBOARD_BIN, "test", "factory"}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("vboard test: factory: 1 tests"), std::string::npos) << r.out;
    r = run_process({VBOARD_BIN, "test", "factory.toml", "--quiet"}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

namespace
{

// A listening socket on a free port of 127.0.0.1, for a scenario whose board or PC App must
// find its address taken.
class TakenPort
{
  public:
    TakenPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        port_ = ntohs(a.sin_port);
    }
    ~TakenPort() { close(fd_); }
    TakenPort(const TakenPort &) = delete;
    TakenPort &operator=(const TakenPort &) = delete;
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// The factory's PC stream test, and a second test after it.
const char *PC_STREAM_TESTS = R"(
[[test]]
name = "PC stream"
steps = [
  { expect_console = "Input Test Num:" },
  { send = "1" },
  { expect_console = "PC and LCD" },
  { send = "2" },
  { expect_console = "Image to PC..." },
  { expect_console = "Any : Stop" },
  { send = "1" },
  { expect_console = "socket close", within = 30 },
  { expect = { pc = "passed" } },
  { expect_console = "Any : Stop" },
  { send = "0" },
  { expect_console = "Any Key To Ret:" },
  { send = "5" },
]
recover = [{ press = 5 }, { send = "0" }, { expect_console = "Any Key To Ret:" }, { send = "5" }]
[[test]]
name = "quit"
steps = [{ expect_console = "Input Test Num:" }, { send = "#" }, { expect = { exit_status = 0 } }]
)";

struct Counts {
    int tests, passed, failed, errors, skipped;
};

struct VerdictCase {
    std::string name;
    std::string board; // [board] lines beyond the clock and camera; "{taken}": a taken address
    std::string pc;    // [pc] lines
    int status;
    Counts counts;
    std::string reason;     // in the first test that did not pass (or on standard error, for 2)
    std::size_t pc_runs;    // PC App folders the run leaves
    bool pc_files_attached; // the failing test attaches the PC App's report and messages
};

using testsupport::PrintTo;

class Verdicts : public testing::TestWithParam<VerdictCase>
{
};

TEST_P(Verdicts, SayTheSameEverywhereWithTheirReason)
{
    const VerdictCase &c = GetParam();
    TakenPort taken;
    auto with_taken = [&](std::string text) {
        for (std::size_t at; (at = text.find("{taken}")) != std::string::npos;)
            text.replace(at, 7, taken.address());
        return text;
    };
    TempDir dir;
    std::string s = dir.write("s.toml", "program = [\"vemo\"]\ntimeout = 120\n[board]\n"
                                        "clock = \"virtual\"\ncamera-source = \"ramp\"\n" +
                                            with_taken(c.board) + "[pc]\n" + with_taken(c.pc) +
                                            PC_STREAM_TESTS);
    auto r = vboard_test(
        {s, "--junit", dir.file("j.xml"), "--json", dir.file("r.json"), "--out", dir.file("run")});
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 2) {
        EXPECT_EQ(r.err.rfind(s + ":" + c.reason, 0), 0u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("r.json")));
        return;
    }
    const Counts &n = c.counts;
    char summary[128];
    std::snprintf(summary, sizeof summary,
                  "vboard test: %d passed, %d failed, %d errors, %d skipped (exit %d)\n", n.passed,
                  n.failed, n.errors, n.skipped, c.status);
    EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(dir.file("j.xml").c_str()));
    auto suite = doc.child("testsuites").child("testsuite");
    EXPECT_EQ(suite.attribute("tests").as_int(), n.tests);
    EXPECT_EQ(suite.attribute("failures").as_int(), n.failed);
    EXPECT_EQ(suite.attribute("errors").as_int(), n.errors);
    EXPECT_EQ(suite.attribute("skipped").as_int(), n.skipped);

    auto j = nlohmann::json::parse(testsupport::read_file(dir.file("r.json")));
    EXPECT_EQ(j["summary"], nlohmann::json({{"tests", n.tests},
                                            {"passed", n.passed},
                                            {"failed", n.failed},
                                            {"error", n.errors},
                                            {"skipped", n.skipped}}));
    EXPECT_EQ(j["artefacts"]["pc_runs"].size(), c.pc_runs);
    for (std::size_t k = 1; k <= 3; ++k)
        EXPECT_EQ(std::filesystem::exists(dir.file("run/pc-" + std::to_string(k))), k <= c.pc_runs)
            << k;
    if (c.reason.empty())
        return;
    // The first test that did not pass says why, in all three places.
    const auto &tests = j["tests"];
    auto bad = std::find_if(tests.begin(), tests.end(),
                            [](const auto &t) { return t["verdict"] != "passed"; });
    ASSERT_NE(bad, tests.end());
    const std::string failure = (*bad)["failure"];
    EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    EXPECT_NE(r.out.find(failure), std::string::npos) << r.out;
    auto junit_case = suite.find_child_by_attribute("testcase", "name",
                                                    (*bad)["name"].get<std::string>().c_str());
    EXPECT_NE(std::string(junit_case.first_child().attribute("message").value()).find(c.reason),
              std::string::npos);
    const std::string attachments = (*bad)["attachments"].dump();
    EXPECT_EQ(attachments.find("pc-1/pcapp.err") != std::string::npos, c.pc_files_attached)
        << attachments;
}

// data table
const VerdictCase VERDICT_CASES[] = {
    {"a green stream leaves one PC App run",
     "",
     "frames = 5\nchecks = \"black,contrast\"\n",
     0,
     {2, 2, 0, 0, 0},
     "",
     1,
     false},
    {"a failed frame check quotes pcapp",
     "",
     "frames = 5\nchecks = \"contrast\"\nmin-contrast = 128\n",
     1,
     {2, 1, 1, 0, 0},
     "got 'a frame check failed' (board 1: ",
     1,
     true},
    {"a broken stream quotes pcapp in the console step",
     "",
     "frames = 5\nsize = \"160x120\"\n",
     1,
     {2, 0, 2, 0, 0},
     "; the PC App: a board failed (board 1: sent more than the 19200 bytes of frame 1",
     1,
     true},
    {"a PC App that cannot start",
     "",
     "listen = \"{taken}\"\n",
     1,
     {2, 0, 0, 1, 1},
     "[pc]: the PC App did not start: pcapp: --listen: cannot listen",
     1,
     false},
    {"a board that cannot start",
     "panel = \"{taken}\"\n",
     "frames = 5\n",
     1,
     {2, 0, 0, 1, 1},
     "--panel: cannot listen",
     0,
     false},
    {"a misspelt pc key",
     "",
     "frames = 5\nframe = 5\n",
     2,
     {},
     "8: pc.frame: not an option of pcapp",
     0,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Verdicts, testing::ValuesIn(VERDICT_CASES), testsupport::RowName{});

} // namespace

TEST(ScenarioE2e, CameraAndPcSizesThatDifferAreWarnedOf)
{
    // The warning names the [pc] size's line; the same sizes (or both defaults) say nothing.
    TempDir dir;
    const std::string head = "program = [\"/bin/true\"]\n[board]\ncamera-size = \"160x120\"\n";
    const std::string test =
        "[[test]]\nname = \"ends\"\nsteps = [{ expect = { exit_status = 0 } }]\n";
    std::string s =
        dir.write("differ.toml", head + "[pc]\nframes = 1\nsize = \"320x240\"\n" + test);
    auto r = vboard_test({s, "--quiet"}, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "vboard: test: " + s +
                         ":6: warning: [board] camera-size 160x120 and [pc] size 320x240 differ: "
                         "the PC App asks for frames of another size than the camera makes\n");
    s = dir.write("same.toml", head + "[pc]\nframes = 1\nsize = \"160x120\"\n" + test);
    r = vboard_test({s, "--quiet"}, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The command line's camera size counts as the scenario's does.
    r = vboard_test({s, "--quiet", "--camera-size", "320x240"}, std::chrono::seconds(60));
    EXPECT_NE(r.err.find("camera-size 320x240 and [pc] size 160x120 differ"), std::string::npos)
        << r.err;
}
