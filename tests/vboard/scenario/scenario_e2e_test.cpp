// vboard test end to end: the factory scenario on the real vemo, with the PC App; each
// fault of the fault table fails exactly its test; the reports parse and match their
// schema; bad scenarios and options, and the time limit, give their exit statuses.
#include "process_runner.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <thread>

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

RunResult vboard_test(std::vector<std::string> args,
                      std::chrono::seconds timeout = std::chrono::seconds(180))
{
    args.insert(args.begin(), {VBOARD_BIN, "test"});
    RunOptions o;
    o.timeout = timeout;
    return run_process(args, o);
}

std::map<std::string, std::string> verdicts(const std::string &json_path)
{
    auto j = nlohmann::json::parse(testsupport::read_file(json_path));
    std::map<std::string, std::string> v;
    for (const auto &t : j["tests"])
        v[t["name"]] = t["verdict"];
    return v;
}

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
    EXPECT_NE(testsupport::read_file(dir.file("run/console.log")).find("Quit Test Prog"),
              std::string::npos);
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

struct BadInput {
    const char *what;
    std::string scenario; // written to s.toml; empty: the factory
    std::vector<std::string> args;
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
    std::string s =
        dir.write("s.toml", "program = [\"vemo\"]\n[board]\nclock = \"virtual\"\n"
                            "[[test]]\nname = \"wrong prompt\"\n"
                            "steps = [{ expect_console = \"Input Test Num:\" },\n"
                            "  { expect_console = \"No such prompt\", within = 86400 }]\n"
                            "recover = [{ send = \"#\" }]\n"
                            "[[test]]\nname = \"ended\"\n"
                            "steps = [{ expect = { exit_status = 0 } }]\n");
    auto r = vboard_test({s, "--json", dir.file("r.json")}, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto v = verdicts(dir.file("r.json"));
    EXPECT_EQ(v["wrong prompt"], "failed");
    EXPECT_EQ(v["ended"], "passed"); // the recover step quit the program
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
