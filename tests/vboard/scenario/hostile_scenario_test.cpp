// vboard test against what a hostile scenario, or another user, can put in its way: patterns
// that make a backtracking matcher recurse or spin, a program that writes without end,
// fixtures and scenarios that are FIFOs, devices or folders, outputs at planted symlinks and
// FIFOs, and the signal that ends the run. Each ends within its bound, with a verdict and
// its reports.
#include "process_runner.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::run_process;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

RunResult vboard_test(std::vector<std::string> args, std::chrono::seconds timeout = 60s)
{
    args.insert(args.begin(), {VBOARD_BIN, "test"});
    RunOptions o;
    o.timeout = timeout;
    return run_process(args, o);
}

std::map<std::string, std::string> verdicts(const std::string &json_path)
{
    auto j = nlohmann::json::parse(testsupport::read_file(json_path), nullptr, false);
    std::map<std::string, std::string> v;
    if (j.is_object())
        for (const auto &t : j["tests"])
            v[t["name"]] = t["verdict"];
    return v;
}

// A scenario of one test on a shell program.
std::string shell_scenario(const std::string &script, const std::string &steps, double timeout = 30)
{
    return "program = [\"/bin/sh\", \"-c\", " + nlohmann::json(script).dump() + "]\n" +
           "timeout = " + std::to_string(timeout) + "\n[[test]]\nname = \"t\"\nsteps = " + steps +
           "\n";
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The patterns that crashed (recursion over 200 KB) and spun for ever (40 bytes) a
// backtracking matcher: a verdict, well within the scenario's limit.
TEST(HostileScenario, PatternsOfBacktrackingEndWithAVerdict)
{
    struct Case {
        const char *name;
        std::string script;
        std::string pattern;
        const char *verdict;
    } cases[] = {
        {"recursion over 200 KB", "awk 'BEGIN { while (n++ < 204800) printf \"a\" }'", "(a|b)*c",
         "failed"},
        {"found over 200 KB", "awk 'BEGIN { while (n++ < 204800) printf \"b\" }'; echo c",
         "(a|b)*c", "passed"},
        {"spin over 40 bytes", "printf '%040d' 0 | tr 0 a", "(a*)*b", "failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The text comes a second into the wait, so that it is in the console the expectation
        // looks at (since the wait began) however late the wait starts on a loaded machine.
        const std::string s = dir.write(
            "s.toml", shell_scenario(
                          "echo ready; sleep 1; " + c.script + "; sleep 30",
                          "[{ expect_console = \"ready\" }, { wait = 3 }, { expect = { console = " +
                              nlohmann::json(c.pattern).dump() + " } }]"));
        const auto r = vboard_test({s, "--json", dir.file("r.json")}, 40s);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, std::string(c.verdict) == "passed" ? 0 : 1) << r.out << r.err;
        EXPECT_EQ(verdicts(dir.file("r.json"))["t"], c.verdict) << r.out;
    }
}

// A pattern that a linear-time matcher cannot take is a bad scenario: its file, line and key.
TEST(HostileScenario, APatternOfTheRefusedKindIsABadScenario)
{
    TempDir dir;
    const std::string s =
        dir.write("s.toml", shell_scenario("sleep 1", "[{ expect = { console = '(a+)\\1' } }]"));
    const auto r = vboard_test({s});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "s.toml:5: test[1].steps[1].expect.console: '(a+)\\1' is not a "
                                "pattern vboard takes"))
        << r.err;
    EXPECT_EQ(r.out, "");
}

// The resident memory of process pid, in KiB (0 once it has gone).
long rss_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// A program that writes without end (yes) for 20 s: the runner keeps a window of the console,
// and its memory stays flat.
TEST(HostileScenario, AProgramThatWritesWithoutEndCostsAFixedAmountOfMemory)
{
    TempDir dir;
    const std::string s =
        dir.write("s.toml", "program = [\"/usr/bin/yes\"]\ntimeout = 60\n[[test]]\nname = \"t\"\n"
                            "steps = [{ wait = 20 }, { expect = { console = \"y\\ny\\n\" } }]\n");
    // A sanitizer build keeps what is freed in quarantine, which would look like growth.
    RunOptions o;
    o.env = {"ASAN_OPTIONS=quarantine_size_mb=0"};
    testsupport::BackgroundProcess run({VBOARD_BIN, "test", s, "--json", dir.file("r.json")}, o);
    std::this_thread::sleep_for(4s);
    const long early = rss_kib(run.pid());
    long most = early;
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(1s);
        most = std::max(most, rss_kib(run.pid()));
    }
    const auto r = run.wait(60s);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GT(early, 0);
    // AddressSanitizer keeps freed memory aside (up to 256 MiB) before it is used again, so
    // a sanitized vboard's RSS settles higher; a whole console kept grows by GiB either way.
    const long allowed_kib = TOBRIN_SANITIZED ? 320 * 1024 : 16 * 1024;
    EXPECT_LT(most - early, allowed_kib) << "KiB grew from " << early << " to " << most;
    EXPECT_EQ(verdicts(dir.file("r.json"))["t"], "passed");
}

// Inputs that are not files: refused at once, for what they are, never read or waited on.
TEST(HostileScenario, FixturesAndScenariosThatAreNotFilesAreRefusedAtOnce)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.toml").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder.png"));
    std::vector<std::pair<std::string, std::string>> fixtures{{"fifo.png", "a FIFO"},
                                                              {"folder.png", "a folder"}};
    if (geteuid() == 0) { // a zero device of the test's own, as /dev/zero is one
        EXPECT_EQ(mknod(dir.file("zero.png").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        EXPECT_EQ(mknod(dir.file("zero.toml").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        fixtures.push_back({"zero.png", "a character device"});
    }
    for (const auto &[fixture, kind] : fixtures) {
        SCOPED_TRACE(fixture);
        const std::string s = dir.write(
            "s.toml",
            shell_scenario("sleep 30", "[{ expect = { lcd_png = \"" + fixture + "\" } }]", 20));
        const auto r = vboard_test({s, "--json", dir.file("r.json")}, 30s);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto report = testsupport::read_file(dir.file("r.json"));
        EXPECT_TRUE(contains(report, fixture + ": not a regular file (" + kind + ")")) << report;
    }
    std::vector<std::string> scenarios{"fifo.toml", "."};
    if (geteuid() == 0)
        scenarios.push_back("zero.toml");
    for (const auto &name : scenarios) {
        SCOPED_TRACE(name);
        const auto r = vboard_test({dir.file(name)}, 10s);
        ASSERT_FALSE(r.timed_out) << "the scenario was waited for or read without end";
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "cannot read the scenario: not a regular file")) << r.err;
    }
    if (geteuid() == 0) {
        const auto r = run_process(
            {VBOARD_BIN, "run", "--camera-source", dir.file("zero.png"), "--", "/bin/true"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "not a regular file (a character device)")) << r.err;
    }
}

// The reports and the run's files never go through a symlink planted at their names, nor
// into a pc-N folder of someone else's; a FIFO there with no reader is a clear error at once.
TEST(HostileScenario, OutputsGoThroughNoPlantedSymlinkAndWaitForNoFifo)
{
    TempDir dir;
    dir.write("victim", "keep");
    fs::create_directories(dir.file("out"));
    for (const char *link : {"j.xml", "r.json", "out/console.log", "out/trace.jsonl"})
        fs::create_symlink(dir.file("victim"), dir.file(link));
    fs::create_directories(dir.file("elsewhere"));
    const std::string s = dir.write(
        "s.toml", shell_scenario("echo hello; sleep 30", "[{ expect_console = \"hello\" }]"));
    auto r = vboard_test(
        {s, "--junit", dir.file("j.xml"), "--json", dir.file("r.json"), "--out", dir.file("out")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "keep");
    for (const char *name : {"j.xml", "r.json", "out/console.log", "out/trace.jsonl"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file(name)))) << name;
    EXPECT_EQ(testsupport::read_file(dir.file("out/console.log")), "hello\n");

    // The PC App's folder of the run, planted as a symlink.
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("out/pc-1"));
    const std::string with_pc =
        dir.write("pc.toml", shell_scenario("sleep 30", "[{ wait = 0.1 }]") +
                                 "[pc]\nlisten = \"127.0.0.1:0\"\n");
    r = vboard_test({with_pc, "--json", dir.file("pc.json"), "--out", dir.file("out")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "pc-1: a symlink where the program makes its folder, refused"))
        << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));

    ASSERT_EQ(mkfifo(dir.file("j.fifo").c_str(), 0600), 0);
    r = vboard_test({s, "--junit", dir.file("j.fifo")}, 10s);
    ASSERT_FALSE(r.timed_out) << "vboard test waited for a reader";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "vboard: test: cannot write " + dir.file("j.fifo") +
                                    ": no process reads the FIFO"))
        << r.err;
}

// SIGTERM ends the run at once, whatever the step waits for: the step in error, the tests
// after it skipped, both reports written, exit status 128 + 15.
TEST(HostileScenario, SigtermEndsTheRunWithReportsWritten)
{
    TempDir dir;
    // The program marks its start once the first test waits for it; the signal comes during
    // the test's wait.
    const std::string s = dir.write(
        "s.toml", shell_scenario("echo started; touch " + dir.file("started") + "; sleep 100",
                                 "[{ expect_console = \"started\" }, { wait = 60 }]", 90) +
                      "[[test]]\nname = \"after\"\nsteps = [{ wait = 1 }]\n");
    testsupport::BackgroundProcess run(
        {VBOARD_BIN, "test", s, "--junit", dir.file("j.xml"), "--json", dir.file("r.json")});
    for (int i = 0; i < 1000 && !fs::exists(dir.file("started")); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dir.file("started")));
    std::this_thread::sleep_for(300ms); // the first step sees its text and the wait begins
    run.send_signal(SIGTERM);
    const auto r = run.wait(20s);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 143) << r.out << r.err;
    auto v = verdicts(dir.file("r.json"));
    EXPECT_EQ(v["t"], "error");
    EXPECT_EQ(v["after"], "skipped");
    const auto report = nlohmann::json::parse(testsupport::read_file(dir.file("r.json")));
    EXPECT_EQ(report["result"], "stopped");
    EXPECT_EQ(report["exit_status"], 143);
    EXPECT_TRUE(
        contains(testsupport::read_file(dir.file("j.xml")), "vboard test was stopped by SIGTERM"));
    EXPECT_TRUE(contains(r.out, "stopped by SIGTERM (exit 143)")) << r.out;
}

} // namespace
