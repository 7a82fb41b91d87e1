// The reports of a run: JUnit XML that parses and counts right whatever the program wrote,
// and the JSON report's fields.
#include "reports.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace vboard::scenario
{
namespace
{

// Checks the JUnit and JSON reports by building one run in memory and reading each report back
// through a real parser, so escaping and encoding are tested along with the fields. Each test
// starts from a fresh copy of the same sample run, holding a passed, a failed and a skipped test
// in that order, and changes only what its case needs. The assertions pick tests, steps and
// measurements by position, so reordering or adding sample data means updating the expected
// counts, indexes and strings too.
RunReport sample_report()
{
    RunReport r;
    r.scenario = "scenarios/factory.toml";
    r.program = {"/bin/vemo"};
    // Each entry is an option, its values and a line number. One, two and no values are all
    // present because each takes a different form in the JSON report.
    r.board = {{"clock", {"virtual"}, 3},
               {"fault", {"lcd:HUHU_SET_LED", "cmos:read"}, 4},
               {"no-preload", {}, 5}};
    r.started = "2024-01-02T03:04:05Z";
    r.wall_seconds = 1.5;
    r.timeout = 60;
    r.program_exit_status = 0;

    TestResult passed;
    passed.name = "codec";
    passed.line = 10;
    passed.verdict = Verdict::passed;
    StepResult wait;
    wait.index = 1;
    wait.kind = "wait";
    wait.summary = "wait 1.5";
    wait.measurements.push_back({"wait", 1.5, 1.5, nullptr, true, ""});
    passed.steps.push_back(wait);

    TestResult failed;
    failed.name = "LED <test> & \"more\"";
    failed.line = 20;
    failed.verdict = Verdict::failed;
    // Must stay the step's number and line followed by expect.message below: the JUnit message
    // attribute is compared with this whole string.
    failed.failure = "step 2 (line 22): leds: expected 0xFB, got 0x00";
    // A program may write anything: control characters and bytes that are not UTF-8.
    failed.console_tail = "menu\x01\x1b[2J\xff\xfe ok \xc3\xa9\n";
    failed.attachments = {"run/test-2-lcd.png", "run/trace.jsonl"};
    StepResult expect;
    expect.index = 2;
    expect.line = 22;
    expect.kind = "expect";
    expect.summary = "expect leds";
    expect.outcome = Outcome::failed;
    expect.message = "leds: expected 0xFB, got 0x00";
    // Reuses the step's message, so the JUnit text can show that the sentence is written once and
    // not repeated.
    expect.measurements.push_back({"leds", "0xFB", "0x00", nullptr, false, expect.message});
    expect.measurements.push_back(
        {"codec_played_seconds", 1.0, 0.5, {{"min", 1.0}}, false, "too short"});
    failed.steps.push_back(expect);
    StepResult recover;
    // Recover steps are numbered from 1 again, so index 1 here follows index 2 in the same vector.
    // An index is not a position in steps.
    recover.index = 1;
    recover.recover = true;
    recover.kind = "send";
    recover.summary = "send \"5\"";
    failed.steps.push_back(recover);

    TestResult skipped;
    skipped.name = "quit";
    skipped.verdict = Verdict::skipped;
    // The tests are copied in here, so a change to the local objects must come before this line.
    r.tests = {passed, failed, skipped};
    return r;
}

TEST(JunitReport, ParsesAndCountsEveryTest)
{
    RunReport r = sample_report();
    std::string xml = junit_report(r);
    pugi::xml_document doc;
    auto parsed = doc.load_string(xml.c_str());
    ASSERT_TRUE(parsed) << parsed.description() << "\n" << xml;

    // pugixml gives an empty handle for a missing child or attribute, and its value reads as "". A
    // missing element therefore fails the comparisons below instead of crashing them.
    auto suites = doc.child("testsuites");
    EXPECT_STREQ(suites.attribute("tests").value(), "3");
    EXPECT_STREQ(suites.attribute("failures").value(), "1");
    EXPECT_STREQ(suites.attribute("errors").value(), "0");
    EXPECT_STREQ(suites.attribute("skipped").value(), "1");
    auto suite = suites.child("testsuite");
    // The suite is named after the scenario file without folder or extension:
    // scenarios/factory.toml gives factory.
    EXPECT_STREQ(suite.attribute("name").value(), "factory");
    EXPECT_STREQ(suite.attribute("timestamp").value(), "2024-01-02T03:04:05Z");
    EXPECT_TRUE(
        suite.child("properties").find_child_by_attribute("property", "name", "board.fault"));
    EXPECT_STREQ(suite.child("properties")
                     .find_child_by_attribute("property", "name", "board.fault")
                     .attribute("value")
                     .value(),
                 "lcd:HUHU_SET_LED,cmos:read");

    auto cases = suite.children("testcase");
    // Copied into a vector to allow indexing. The nodes are handles into doc, which must outlive
    // them.
    std::vector<pugi::xml_node> list(cases.begin(), cases.end());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0].attribute("name").value(), "codec");
    EXPECT_FALSE(list[0].child("failure"));
    // The parser undoes the escaping, so the name matches only if it was escaped exactly once.
    EXPECT_STREQ(list[1].attribute("name").value(), "LED <test> & \"more\"");
    EXPECT_STREQ(list[1].attribute("line").value(), "20");
    auto failure = list[1].child("failure");
    ASSERT_TRUE(failure);
    EXPECT_STREQ(failure.attribute("message").value(),
                 "step 2 (line 22): leds: expected 0xFB, got 0x00");
    // Each fact once: the step, then each failed measurement's sentence (the step's message
    // is the first of them).
    EXPECT_STREQ(failure.text().get(), "step 2 (line 22): expect leds\n"
                                       "  leds: expected 0xFB, got 0x00\n"
                                       "  too short\n");
    std::string out = list[1].child("system-out").text().get();
    EXPECT_NE(out.find("[[ATTACHMENT|run/test-2-lcd.png]]"), std::string::npos) << out;
    EXPECT_NE(out.find("[[ATTACHMENT|run/trace.jsonl]]"), std::string::npos) << out;
    // Control and non-UTF-8 bytes come out as visible text, byte 0x01 as the four characters \x01,
    // while the valid pair C3 A9 stays as it is.
    EXPECT_NE(out.find("menu\\x01\\x1B[2J\\xFF\\xFE ok \xc3\xa9"), std::string::npos) << out;
    EXPECT_TRUE(list[2].child("skipped"));
}

TEST(JunitReport, SetupFailureIsAnError)
{
    RunReport r = sample_report();
    // With no tests to carry the error, the report must add a case for it, hence one test and one
    // error from an empty list.
    r.tests.clear();
    r.error = "scenarios/factory.toml:17: [pc]: the PC App did not start";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(junit_report(r).c_str()));
    auto suite = doc.child("testsuites").child("testsuite");
    EXPECT_STREQ(suite.attribute("tests").value(), "1");
    EXPECT_STREQ(suite.attribute("errors").value(), "1");
    EXPECT_STREQ(suite.child("testcase").child("error").attribute("message").value(),
                 r.error.c_str());
}

TEST(JunitReport, ARunThatCouldNotStartListsItsTests)
{
    // The first test carries the error, the others are not run: no case of its own.
    RunReport r = sample_report();
    r.error = "scenarios/factory.toml: the board could not start";
    for (auto &t : r.tests) {
        // The second test keeps its old failure text, so the "not run" message expected below
        // shows that a skipped case does not quote it.
        t.verdict = Verdict::skipped;
        t.steps.clear();
    }
    r.tests[0].verdict = Verdict::error;
    r.tests[0].failure = r.error;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(junit_report(r).c_str()));
    auto suite = doc.child("testsuites").child("testsuite");
    EXPECT_EQ(suite.attribute("tests").as_uint(), r.tests.size());
    EXPECT_STREQ(suite.attribute("errors").value(), "1");
    EXPECT_EQ(suite.attribute("skipped").as_uint(), r.tests.size() - 1);
    auto first = suite.child("testcase");
    EXPECT_STREQ(first.attribute("name").value(), r.tests[0].name.c_str());
    EXPECT_STREQ(first.child("error").attribute("message").value(), r.error.c_str());
    EXPECT_STREQ(first.next_sibling("testcase").child("skipped").attribute("message").value(),
                 "not run: the run could not start");
    for (auto c : suite.children("testcase"))
        EXPECT_STRNE(c.attribute("name").value(), "setup");
}

TEST(JsonReport, HoldsTestsStepsAndMeasurements)
{
    RunReport r = sample_report();
    // Parsing is itself a check: nlohmann::json throws on text that is not valid UTF-8, and the
    // sample's console tail holds such bytes.
    auto j = nlohmann::json::parse(json_report_text(r));
    EXPECT_EQ(j["version"], JSON_REPORT_VERSION);
    EXPECT_EQ(j["result"], "failed");
    EXPECT_EQ(j["exit_status"], 1);
    // One value is a plain string, several are an array, and an option without values is true.
    EXPECT_EQ(j["board"]["clock"], "virtual");
    EXPECT_EQ(j["board"]["fault"], nlohmann::json::array({"lcd:HUHU_SET_LED", "cmos:read"}));
    EXPECT_EQ(j["board"]["no-preload"], true);
    EXPECT_TRUE(j["pc"].is_null());
    EXPECT_EQ(j["summary"]["passed"], 1);
    EXPECT_EQ(j["summary"]["failed"], 1);
    EXPECT_EQ(j["summary"]["skipped"], 1);
    const auto &t = j["tests"][1];
    EXPECT_EQ(t["verdict"], "failed");
    EXPECT_EQ(t["steps"][0]["outcome"], "failed");
    EXPECT_EQ(t["steps"][1]["recover"], true);
    // Position 0 is the expect step, whose own index is 2; its measurement 1 is the one with a min
    // limit, 0.5 against 1.0.
    const auto &m = t["steps"][0]["measurements"][1];
    EXPECT_EQ(m["name"], "codec_played_seconds");
    EXPECT_EQ(m["limits"]["min"], 1.0);
    EXPECT_EQ(m["outcome"], "failed");
    // Bytes that are not UTF-8 are replaced, the rest kept.
    std::string tail = t["console_tail"];
    // EF BF BD is U+FFFD, the replacement character. The JUnit report spells such bytes out as
    // \xFF instead.
    EXPECT_NE(tail.find("\xef\xbf\xbd"), std::string::npos);
    EXPECT_NE(tail.find("ok \xc3\xa9"), std::string::npos);
}

TEST(JsonReport, TimeLimitGives124)
{
    RunReport r = sample_report();
    // The sample still holds a failed test, which alone gives 1, so this also shows that the time
    // limit takes precedence.
    r.timed_out = true;
    auto j = json_report(r);
    EXPECT_EQ(j["result"], "timeout");
    EXPECT_EQ(j["exit_status"], 124);
    r.timed_out = false;
    // Keeps only the passed test. Both this and clearing timed_out are needed to reach exit status
    // 0.
    r.tests.resize(1);
    EXPECT_EQ(json_report(r)["exit_status"], 0);
}

} // namespace
} // namespace vboard::scenario
