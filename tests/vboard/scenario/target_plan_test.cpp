// The target of a scenario: [target] and the command line (which wins), the start line with
// {pc}, the login read from a file or the environment and never from the scenario's text,
// the faults named by file, line and key; which tests a real target skips; the operator's
// questions; and the reports' marks of a real run.
#include "case_name.h"
#include "process_runner.h"
#include "reports.h"
#include "scenario_parser.h"
#include "target_plan.h"
#include "target_run.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace vboard::scenario
{
namespace
{

using testsupport::PrintTo;

// The smallest valid test, added after the part a test cares about. The raw string begins with a
// line end, so [[test]] starts on a line of its own, and its header closes whatever table came
// before it. Keys for [target] must therefore stand before this text.
const std::string STEPS = R"(
[[test]]
name = "t"
steps = [{ send = "1" }]
)";

// Parses a text that is meant to be valid. The default path puts the scenario in "dir", which
// shows up in messages and in resolved picture paths.
Scenario scenario_of(const std::string &text, const std::string &path = "dir/s.toml")
{
    auto s = parse_scenario(text, path);
    EXPECT_TRUE(s) << s.message();
    // A failed parse is recorded above and an empty scenario returned, so the caller never
    // dereferences a failed result. An ASSERT cannot be used here because it needs a function that
    // returns void.
    return s ? *s : Scenario{};
}

TEST(TargetPlan, ScenarioTargetAndTheCommandLineOverIt)
{
    Scenario s = scenario_of(R"(program = ["vemo", "-i", "{pc}"]
[target]
kind = "serial"
path = "/dev/ttyS1"
baud = 9600
prompt = "/ # "
pc = "192.168.0.10"
mirror = "20001"
)" + STEPS);
    // Empty options leave every choice to the scenario's [target].
    auto plan = plan_target(s, {}, s.program);
    ASSERT_TRUE(plan) << plan.message();
    ASSERT_TRUE(plan->mirror) << "a port alone listens on every address";
    EXPECT_EQ(plan->mirror->host, "0.0.0.0");
    EXPECT_EQ(plan->mirror->port, 20001);
    EXPECT_EQ(plan->spec.kind, target::TargetKind::serial);
    EXPECT_EQ(plan->spec.baud, 9600u);
    // The name is put together from the kind, the path and the baud rate.
    EXPECT_EQ(plan->name, "serial:/dev/ttyS1,9600");
    EXPECT_EQ(plan->shell.prompt, "/ # ");
    // With no start key in [target], the start line is made from the program and its arguments,
    // and {pc} is replaced by the pc address.
    EXPECT_EQ(plan->shell.start, "vemo -i 192.168.0.10");

    // The fields are the target, the PC's address, operator mode and the mirror. Each one here
    // replaces what the same scenario says, so the serial path and baud rate must not show in the
    // second plan.
    TargetOptions command_line{"tcp:127.0.0.1:7001", "10.0.0.1", true, "10.0.0.1:20002"};
    auto over = plan_target(s, command_line, {"vemo", "-i", "{pc}", "a b"});
    ASSERT_TRUE(over) << over.message();
    ASSERT_TRUE(over->mirror);
    EXPECT_EQ(over->mirror->host, "10.0.0.1");
    EXPECT_EQ(over->mirror->port, 20002);
    EXPECT_EQ(over->spec.kind, target::TargetKind::tcp);
    EXPECT_EQ(over->name, "tcp:127.0.0.1:7001");
    // The board's shell splits this line into words again, so the argument with a space in it has
    // to be quoted to arrive as one.
    EXPECT_EQ(over->shell.start, "vemo -i 10.0.0.1 'a b'");
    EXPECT_TRUE(over->operator_mode);

    // With neither a [target] nor a --target option, the plan falls back to the virtual board.
    Scenario plain = scenario_of("program = [\"vemo\"]\n" + STEPS);
    auto virt = plan_target(plain, {}, plain.program);
    ASSERT_TRUE(virt);
    EXPECT_TRUE(virt->is_virtual());
    EXPECT_EQ(virt->name, "virtual");
}

TEST(TargetPlan, LoginFromAFileOrTheEnvironment)
{
    testsupport::TempDir dir;
    // The scenario's path lies in this temporary folder, so "file:login" is looked up beside it.
    // The line end written here must not become part of the login.
    dir.write("login", "root\n");
    ::setenv("TOBRIN_TEST_BOARD_PASSWORD", "bench-secret", 1);
    Scenario s = scenario_of(R"(program = ["vemo"]
[target]
kind = "command"
command = "ssh board"
login = "file:login"
password = "env:TOBRIN_TEST_BOARD_PASSWORD"
)" + STEPS,
                             dir.file("s.toml"));
    // The variable has to be set before this call and stay set until the password has been read.
    auto plan = plan_target(s, {}, s.program);
    ASSERT_TRUE(plan) << plan.message();
    // An empty text stands in for a missing login, so a login that was not read fails the
    // comparison instead of being dereferenced.
    EXPECT_EQ(plan->shell.login.value_or(""), "root");
    EXPECT_EQ(plan->shell.password.value_or(""), "bench-secret");
    ::unsetenv("TOBRIN_TEST_BOARD_PASSWORD");
}

struct BadTarget {
    const char *name;
    std::string target_table;
    TargetOptions options;
    const char *message; // the whole message
};

// Holds no state. It lets each row run as a test of its own.
class BadTargets : public ::testing::TestWithParam<BadTarget>
{
};

TEST_P(BadTargets, AreRefusedNamingTheirPlace)
{
    // The parse has to succeed for every row, since faults in [target] are found by plan_target.
    // The program always has {pc} in it, yet serial rows without a PC address report their own
    // fault, so the missing address is noticed after the checks of keys, baud rate and mirror.
    Scenario s =
        scenario_of("program = [\"vemo\", \"-i\", \"{pc}\"]\n" + GetParam().target_table + STEPS);
    auto plan = plan_target(s, GetParam().options, s.program);
    ASSERT_FALSE(plan);
    // Compared whole, unlike the scenario faults, so a change in the wording or in a list of
    // allowed values has to be made here too.
    EXPECT_EQ(plan.message(), GetParam().message);
    EXPECT_EQ(plan.message().find("hunter2"), std::string::npos) << "a secret never shows";
}

// The start of a message shows where the fault came from. A key in the scenario gives file, line
// and key; a fault of the table as a whole, such as the baud rate or an unknown kind, gives the
// line of [target]; a missing PC address gives the file without a line; and a command-line value
// gives "vboard: test:" in place of a file.
INSTANTIATE_TEST_SUITE_P(
    TargetPlan, BadTargets,
    ::testing::Values(
        BadTarget{"password_written_in_the_scenario",
                  "[target]\nkind = \"serial\"\npath = \"/dev/ttyS0\"\npassword = \"hunter2\"\n",
                  {},
                  "dir/s.toml:5: target.password: read from a file or the environment "
                  "(file:PATH or env:NAME), never written in the scenario"},
        BadTarget{"password_from_a_missing_variable",
                  "[target]\nkind = \"serial\"\npath = \"/dev/ttyS0\"\npassword = "
                  "\"env:TOBRIN_NO_SUCH_VARIABLE\"\n",
                  {},
                  "dir/s.toml:5: target.password: the environment has no "
                  "TOBRIN_NO_SUCH_VARIABLE"},
        BadTarget{"unknown_key",
                  "[target]\nkind = \"serial\"\npath = \"/dev/ttyS0\"\nspeed = 9600\n",
                  {},
                  "dir/s.toml:5: target.speed: unknown key (kind, path, baud, host, port, command, "
                  "prompt, prompt_within, start, pc, login, password, boot or mirror)"},
        BadTarget{"mirror_key_port_out_of_range",
                  "[target]\nkind = \"serial\"\npath = \"/dev/ttyS0\"\nmirror = \"99999\"\n",
                  {},
                  "dir/s.toml:5: target.mirror: the port '99999' is not a number from 0 to 65535, "
                  "got 99999"},
        BadTarget{"unknown_kind",
                  "[target]\nkind = \"usb\"\n",
                  {},
                  "dir/s.toml:2: target.kind: not a target kind (virtual, serial, tcp or "
                  "command), got usb"},
        BadTarget{"odd_baud",
                  "[target]\nkind = \"serial\"\npath = \"/dev/ttyS0\"\nbaud = 1234\n",
                  {},
                  "dir/s.toml:2: target: the baud rate '1234' is not one of 1200, 2400, 4800, "
                  "9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, "
                  "1000000, 1152000, 1500000, 2000000, 3000000, 4000000"},
        BadTarget{"bad_target_option",
                  "",
                  {"serial", "", false, ""},
                  "vboard: test: --target: not a target: virtual, serial:PATH[,BAUD], "
                  "tcp:HOST:PORT or command:CMD, got serial"},
        BadTarget{"pc_in_the_start_line_unknown",
                  "",
                  {"serial:/dev/ttyS0", "", false, ""},
                  "dir/s.toml: target.start: {pc} needs the PC's address: [target] pc or "
                  "--pc-address ADDR"},
        BadTarget{"pc_not_an_address",
                  "",
                  {"serial:/dev/ttyS0", "the-pc", false, ""},
                  "vboard: test: the PC's address is not an IP address, got the-pc"},
        BadTarget{"mirror_on_the_virtual_board",
                  "",
                  {"virtual", "", false, "20001"},
                  "vboard: test: --mirror: a real board's (with --target), got 20001"},
        BadTarget{"mirror_port_out_of_range",
                  "",
                  {"serial:/dev/ttyS0", "", false, "10.0.0.1:70000"},
                  "vboard: test: --mirror: the port '70000' is not a number from 0 to 65535, "
                  "got 10.0.0.1:70000"}),
    testsupport::RowName{});

TEST(TargetPlan, PcAppNeedsThePcAddressOnARealBoard)
{
    // The program has no {pc} in it, so the need for an address comes from the [pc] table alone.
    Scenario s = scenario_of("program = [\"vemo\"]\n[pc]\nframes = 5\n" + STEPS);
    auto plan = plan_target(s, {"tcp:127.0.0.1:7001", "", false, ""}, s.program);
    ASSERT_FALSE(plan);
    EXPECT_NE(plan.message().find("[target] pc or --pc-address ADDR"), std::string::npos);
    EXPECT_TRUE(plan_target(s, {}, s.program)) << "the virtual board's PC App is on loopback";
}

const std::string FACTORY_LIKE = R"(program = ["vemo"]
[[test]]
name = "console"
steps = [{ expect_console = "Input Test Num:" }, { send = "#" },
         { expect = { exit_status = 0, console = "Quit", pc = "passed" } }]
[[test]]
name = "leds"
steps = [{ send = "0" }, { wait = 1 }, { expect = { console = "LED", leds = "0x0E", digits = "1234" } }]
[[test]]
name = "key"
steps = [{ send = "0" }, { press = 5 }]
)";

TEST(TargetRun, WhatARealTargetCannotObserveSkipsTheTest)
{
    Scenario s = scenario_of(FACTORY_LIKE);
    ASSERT_EQ(s.tests.size(), 3u);
    // An empty reason means the test can run. Exit status, console text and the PC App's result
    // need nobody at the board.
    EXPECT_EQ(unobservable_on_target(s.tests[0], "serial:/dev/ttyS0", false), "");
    // The reason lists just the expectations that cannot be seen. The console pattern in the same
    // step is left out, though the whole test is skipped.
    EXPECT_EQ(unobservable_on_target(s.tests[1], "serial:/dev/ttyS0", false),
              "not observable on serial:/dev/ttyS0: leds, digits (step 3, line 8)");
    // A press is an action and not an observation, hence the different wording and the hint at the
    // option that would make it possible.
    EXPECT_EQ(unobservable_on_target(s.tests[2], "tcp:h:1", false),
              "not possible on tcp:h:1 without --operator: press (step 2, line 11)");
    // With operator mode on, a person can look at the lights and press the key, so none of the
    // three tests is skipped.
    for (const auto &t : s.tests)
        EXPECT_EQ(unobservable_on_target(t, "serial:/dev/ttyS0", true), "") << t.name;
}

TEST(TargetRun, OperatorQuestionsSayWhatToLookFor)
{
    Scenario s = scenario_of(R"(program = ["vemo"]
[[test]]
name = "t"
steps = [{ expect = { leds = "0x0E", digits = "4321", dip = "0x0F", lcd_blank = true, lcd_png = "a.png", requests = ["HUHU_SET_LED", "SEVENSEG_SET"], codec_played_seconds = 0.99 } }]
)");
    // The questions are only built and collected here, so no operator or board is needed.
    std::vector<std::string> asked;
    for (const auto &e : s.tests[0].steps[0].expectations)
        asked.push_back(operator_question(e));
    // The questions use the parsed values. 0x0E is 1110 in binary, so bits 1, 2 and 3 are on and
    // bit 0 is off. The picture's path has the scenario's folder in front, and the requests keep
    // their order, joined by "then".
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "Do the LEDs show 0x0E (on: 1 2 3)? [y/n]",
                         "Do the digits show 4321? [y/n]",
                         "Are the DIP switches at 0x0F (on: 0 1 2 3)? [y/n]",
                         "Is the LCD blank? [y/n]",
                         "Does the LCD show the picture dir/a.png? [y/n]",
                         "Did the board just do HUHU_SET_LED, then SEVENSEG_SET? [y/n]",
                         "Did the codec play for at least 0.99 s? [y/n]",
                     }));
}

TEST(TargetRun, ReportsMarkTheOperatorsVerdictsAndTheSkipReasons)
{
    // The report is filled in by hand, so the marks are checked without running a scenario.
    RunReport r;
    r.scenario = "s.toml";
    r.program = {"vemo"};
    r.target = "serial:/dev/ttyS0";
    TestResult judged;
    judged.name = "LED test";
    judged.verdict = Verdict::passed;
    judged.decided_by_operator = true;
    TestResult skipped;
    skipped.name = "viewer";
    skipped.verdict = Verdict::skipped;
    skipped.reason = "not observable on serial:/dev/ttyS0: lcd_png (step 9, line 79)";
    r.tests = {judged, skipped};
    // In JSON both tests have a decided_by, and a test without a reason gets null rather than an
    // empty string.
    auto j = json_report(r);
    EXPECT_EQ(j["target"], "serial:/dev/ttyS0");
    EXPECT_EQ(j["tests"][0]["decided_by"], "operator");
    EXPECT_TRUE(j["tests"][0]["reason"].is_null());
    EXPECT_EQ(j["tests"][1]["decided_by"], "vboard");
    EXPECT_EQ(j["tests"][1]["reason"], skipped.reason);
    EXPECT_EQ(exit_status_of(r), 0) << "a test skipped as not observable is no failure";

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(junit_report(r).c_str()));
    // Both sides are plain C strings, so EXPECT_EQ would compare their addresses instead of the
    // text.
    EXPECT_STREQ(
        doc.select_node("//testcase[@name='LED test']/properties/property[@name='decided_by']")
            .node()
            .attribute("value")
            .value(),
        "operator");
    EXPECT_EQ(
        doc.select_node("//testcase[@name='viewer']/skipped").node().attribute("message").value(),
        skipped.reason);
    // JUnit differs from the JSON here: a test the operator did not judge gets no properties
    // element at all.
    EXPECT_FALSE(doc.select_node("//testcase[@name='viewer']/properties"));
}

} // namespace
} // namespace vboard::scenario
