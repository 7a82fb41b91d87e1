// JUnit XML (pugixml) and JSON (nlohmann-json) from a run's results.
#include "reports.h"

#include "base/replacement_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

namespace vboard::scenario
{

namespace
{

// Turns a run's results into a JSON report or a JUnit XML report, and writes such a text to a
// path. json_report builds a JSON value out of tests, steps and options, and json_report_text
// prints it. junit_report counts the verdicts first, since the counts stand on the elements around
// the test cases, then fills a pugixml tree and saves it to a string. Console text and messages
// can hold any bytes: the JSON side replaces bad UTF-8 when it prints, the XML side sends such
// text through xml_text.
nlohmann::json options_json(const std::vector<NamedOption> &options)
{
    nlohmann::json o = nlohmann::json::object();
    for (const auto &opt : options) {
        // An option without values is a flag. One value is kept as a plain string as long as the
        // name comes once.
        if (opt.values.empty())
            o[opt.name] = true;
        else if (opt.values.size() == 1 && !o.contains(opt.name))
            o[opt.name] = opt.values[0];
        else {
            // A name that comes again turns into an array: "a" and later "b" first give "a", then
            // ["a"], then ["a", "b"]. Several values at once start from an empty array.
            if (!o.contains(opt.name))
                o[opt.name] = nlohmann::json::array();
            else if (!o[opt.name].is_array())
                o[opt.name] = nlohmann::json::array({o[opt.name]});
            for (const auto &v : opt.values)
                o[opt.name].push_back(v);
        }
    }
    return o;
}

// Null lets a reader tell an absent text from a given one without a test for "".
nlohmann::json or_null(const std::string &s)
{
    return s.empty() ? nlohmann::json() : nlohmann::json(s);
}

nlohmann::json step_json(const StepResult &s)
{
    // Made an array at the start, so a step without measurements shows [] and not null.
    nlohmann::json m = nlohmann::json::array();
    for (const auto &x : s.measurements)
        m.push_back({{"name", x.name},
                     {"expected", x.expected},
                     {"actual", x.actual},
                     {"limits", x.limits},
                     {"outcome", x.passed ? "passed" : "failed"},
                     {"message", or_null(x.message)}});
    return {{"index", s.index},
            {"line", s.line},
            {"kind", s.kind},
            {"step", s.summary},
            {"recover", s.recover},
            {"outcome", outcome_name(s.outcome)},
            {"message", or_null(s.message)},
            {"board_time", s.board_time},
            {"wall_seconds", s.wall_seconds},
            {"measurements", m},
            {"attachments", s.attachments}};
}

// Text that XML 1.0 can hold: valid UTF-8 is kept, control characters other than tab and
// line ends and bytes that are not UTF-8 are written as \xNN (a program may write anything).
std::string xml_text(const std::string &in)
{
    std::string out;
    auto escape = [&out](unsigned char c) {
        // Holds a backslash, x, two digits and the final zero: byte 0x1B becomes \x1B.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
    };
    // Each pass takes one ASCII byte, one whole multi-byte sequence or one bad byte, so i moves on
    // every time and the loop ends.
    for (std::size_t i = 0; i < in.size();) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                escape(c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = c >= 0xF0 && c <= 0xF4  ? 4
                          : c >= 0xE0             ? 3
                          : c >= 0xC2 && c < 0xE0 ? 2
                                                  : 0;
        // The length is checked before the following bytes are read, so a sequence cut off at the
        // end of the text is not read past it. Each following byte must have the form 10xxxxxx.
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) {
            unsigned cp = ((c & 0x0Fu) << 12) |
                          ((static_cast<unsigned char>(in[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(in[i + 2]) & 0x3Fu);
            // Refuses overlong forms, surrogates and the two code points XML forbids. E2 82 AC
            // gives 0x2000 + 0x80 + 0x2C = 0x20AC and is kept; ED A0 80 gives 0xD800 and is
            // escaped.
            ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
        }
        if (ok && len == 4) {
            // The two leading bytes settle the range, as the low 12 bits cannot carry a value over
            // either limit. F4 90 gives 0x100000 + 0x10000 = 0x110000, which is too large.
            unsigned cp =
                ((c & 0x07u) << 18) | ((static_cast<unsigned char>(in[i + 1]) & 0x3Fu) << 12);
            ok = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (!ok) {
            // Only the first byte is escaped; the next pass judges the one after it afresh, so
            // good text behind a bad byte is kept.
            escape(c);
            ++i;
            continue;
        }
        out.append(in, i, len);
        i += len;
    }
    return out;
}

// JSON text of a value, with bytes that are not UTF-8 replaced.
std::string json_text(const nlohmann::json &v)
{
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string seconds_attr(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

} // namespace

nlohmann::json json_report(const RunReport &r)
{
    nlohmann::json tests = nlohmann::json::array();
    // Indexed by the value of Verdict, which must therefore lie in 0 to 3; a further verdict needs
    // a larger array.
    int counts[4] = {0, 0, 0, 0};
    for (const auto &t : r.tests) {
        ++counts[static_cast<int>(t.verdict)];
        nlohmann::json steps = nlohmann::json::array();
        for (const auto &s : t.steps)
            steps.push_back(step_json(s));
        tests.push_back({{"name", t.name},
                         {"line", t.line},
                         {"verdict", verdict_name(t.verdict)},
                         {"failure", or_null(t.failure)},
                         {"wall_seconds", t.wall_seconds},
                         {"board_start", t.board_start},
                         {"board_end", t.board_end},
                         {"steps", steps},
                         {"console_tail", or_null(t.console_tail)},
                         {"attachments", t.attachments},
                         {"reason", or_null(t.reason)},
                         {"decided_by", t.decided_by_operator ? "operator" : "vboard"}});
    }
    int status = exit_status_of(r);
    // A stop by a signal is asked for before status 124, so a stopped run is not called a timeout.
    const char *result = status == 0         ? "passed"
                         : r.stopped_by != 0 ? "stopped"
                         : status == 124     ? "timeout"
                                             : "failed";
    const Artefacts &a = r.artefacts;
    // An empty folder name means that no files were kept: the whole entry is then null, not an
    // object of nulls.
    nlohmann::json artefacts = a.folder.empty()
                                   ? nlohmann::json()
                                   : nlohmann::json{{"folder", a.folder},
                                                    {"console", or_null(a.console)},
                                                    {"trace", or_null(a.trace)},
                                                    {"lcd_png", or_null(a.lcd_png)},
                                                    {"codec_out", or_null(a.codec_out)},
                                                    {"pc_runs", a.pc_runs}};
    // The keys are the same in each report. What a run did not have, such as pc or the program's
    // exit status, is null rather than left out.
    return {{"version", JSON_REPORT_VERSION},
            {"scenario", r.scenario},
            {"target", r.target},
            {"program", r.program},
            {"board", options_json(r.board)},
            {"pc", r.pc ? options_json(*r.pc) : nlohmann::json()},
            {"started", r.started},
            {"wall_seconds", r.wall_seconds},
            {"timeout", r.timeout},
            {"result", result},
            {"exit_status", status},
            {"error", or_null(r.error)},
            {"program_exit_status",
             r.program_exit_status ? nlohmann::json(*r.program_exit_status) : nlohmann::json()},
            {"summary",
             {{"tests", r.tests.size()},
              {"passed", counts[static_cast<int>(Verdict::passed)]},
              {"failed", counts[static_cast<int>(Verdict::failed)]},
              {"error", counts[static_cast<int>(Verdict::error)]},
              {"skipped", counts[static_cast<int>(Verdict::skipped)]}}},
            {"tests", tests},
            {"artefacts", artefacts}};
}

std::string json_report_text(const RunReport &r)
{
    // By default dump throws on bytes that are not UTF-8. The replace handler writes the
    // replacement character instead, so odd console output cannot cost the report.
    return json_report(r).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace
{

// An xml_node is a handle, so nodes appended through this copy land in the caller's document.
// pugixml copies the strings it is given, which is why the temporary from seconds_attr may end
// with its line.
void set_counts(pugi::xml_node node, const std::string &name, unsigned cases, int failures,
                int errors, int skipped, double seconds)
{
    node.append_attribute("name") = name.c_str();
    node.append_attribute("tests") = cases;
    node.append_attribute("failures") = failures;
    node.append_attribute("errors") = errors;
    node.append_attribute("skipped") = skipped;
    node.append_attribute("time") = seconds_attr(seconds).c_str();
}

void add_properties(pugi::xml_node suite, const RunReport &r)
{
    auto props = suite.append_child("properties");
    auto prop = [&](const std::string &name, const std::string &value) {
        auto p = props.append_child("property");
        p.append_attribute("name") = xml_text(name).c_str();
        p.append_attribute("value") = xml_text(value).c_str();
    };
    // The words are joined by spaces for reading only: a word that holds a space is not quoted, so
    // the command cannot be split up again.
    std::string program;
    for (const auto &w : r.program)
        program += (program.empty() ? "" : " ") + w;
    prop("program", program);
    prop("target", r.target);
    auto options = [&](const std::string &prefix, const std::vector<NamedOption> &list) {
        for (const auto &o : list) {
            // Values "a" and "b" become "a,b"; an option without values is written as "true", as
            // in the JSON report.
            std::string values;
            for (const auto &v : o.values)
                values += (values.empty() ? "" : ",") + v;
            prop(prefix + o.name, o.values.empty() ? "true" : values);
        }
    };
    options("board.", r.board);
    if (r.pc)
        options("pc.", *r.pc);
}

// The failed step with what it expected and what it saw, each fact once: a failed
// measurement by its own sentence (or its values, without one), then the step's message
// unless it is one of those sentences.
std::string failure_details(const TestResult &t)
{
    std::string details;
    for (const auto &s : t.steps) {
        if (s.outcome == Outcome::passed)
            continue;
        details += std::string(s.recover ? "recover step " : "step ") + std::to_string(s.index) +
                   " (line " + std::to_string(s.line) + "): " + s.summary + "\n";
        bool message_told = false;
        for (const auto &m : s.measurements) {
            if (m.passed)
                continue;
            // The values are printed as JSON, so strings keep their quotes: expected "12", actual
            // "13".
            if (m.message.empty())
                details += "  " + m.name + ": expected " + json_text(m.expected) + ", actual " +
                           json_text(m.actual) + "\n";
            else
                details += "  " + m.message + "\n";
            // Remembers that the step's message has already been written as a measurement's
            // sentence; an empty message never counts as told.
            message_told = message_told || (!m.message.empty() && m.message == s.message);
        }
        if (!s.message.empty() && !message_told)
            details += "  " + s.message + "\n";
    }
    return details;
}

void add_testcase(pugi::xml_node suite, const RunReport &r, const TestResult &t,
                  const std::string &suite_name)
{
    auto c = suite.append_child("testcase");
    c.append_attribute("name") = xml_text(t.name).c_str();
    c.append_attribute("classname") = suite_name.c_str();
    c.append_attribute("time") = seconds_attr(t.wall_seconds).c_str();
    c.append_attribute("file") = r.scenario.c_str();
    c.append_attribute("line") = t.line;
    if (t.decided_by_operator) {
        auto p = c.append_child("properties").append_child("property");
        p.append_attribute("name") = "decided_by";
        p.append_attribute("value") = "operator";
    }
    if (t.verdict == Verdict::skipped) {
        // The test's own reason goes first, then the causes that concern the whole run: a signal,
        // the time limit, a start that failed. The first that holds is used.
        std::string why = !t.reason.empty() ? t.reason
                          : r.stopped_by != 0
                              ? "not run: vboard test was stopped by " + signal_name(r.stopped_by)
                          : r.timed_out      ? "not run: the scenario's time limit passed"
                          : !r.error.empty() ? "not run: the run could not start"
                                             : "not run";
        c.append_child("skipped").append_attribute("message") = xml_text(why).c_str();
        // A skipped test ends here, without console tail or attachments.
        return;
    }
    if (t.verdict == Verdict::failed || t.verdict == Verdict::error) {
        // JUnit keeps the two apart: "failure" for an expectation that was not met, "error" for a
        // test that could not be carried through.
        auto f = c.append_child(t.verdict == Verdict::failed ? "failure" : "error");
        f.append_attribute("message") = xml_text(t.failure).c_str();
        f.append_attribute("type") = t.verdict == Verdict::failed ? "expectation" : "error";
        // xml_text leaves characters such as < and & as they are, since pugixml escapes them
        // itself when it saves.
        f.text().set(xml_text(failure_details(t)).c_str());
    }
    // The console's tail, and the LCD picture and the trace as attachments.
    std::string out;
    if (!t.console_tail.empty())
        out += "console (the last of it):\n" + t.console_tail + "\n";
    for (const auto &a : t.attachments)
        out += "[[ATTACHMENT|" + a + "]]\n";
    // The element is left out when there is neither console text nor an attachment.
    if (!out.empty())
        c.append_child("system-out").text().set(xml_text(out).c_str());
}

} // namespace

std::string junit_report(const RunReport &r)
{
    pugi::xml_document doc;
    // With a declaration of its own the document does not get pugixml's default one, which would
    // not name UTF-8.
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";

    // scenarios/factory.toml gives "factory", used as the suite's name and as the class name of
    // its cases.
    std::string suite_name = std::filesystem::path(r.scenario).stem().string();
    int failures = 0, errors = 0, skipped = 0;
    for (const auto &t : r.tests) {
        // A comparison adds 0 or 1. Passed tests have no count of their own, as JUnit readers work
        // it out from the total.
        failures += t.verdict == Verdict::failed;
        errors += t.verdict == Verdict::error;
        skipped += t.verdict == Verdict::skipped;
    }
    // A run that could not start lists its tests, the first in error. A report without
    // tests has one case for it: its setup, in error.
    const bool setup_case = !r.error.empty() && r.tests.empty();
    // Must match the number of testcase elements written below. A run with an error and no tests
    // therefore goes from 0 to 1 case, with 1 error.
    unsigned cases = static_cast<unsigned>(r.tests.size());
    if (setup_case) {
        ++errors;
        ++cases;
    }
    auto suites = doc.append_child("testsuites");
    // There is one suite, so the outer element carries the same totals as the inner one.
    set_counts(suites, suite_name, cases, failures, errors, skipped, r.wall_seconds);
    auto suite = suites.append_child("testsuite");
    set_counts(suite, suite_name, cases, failures, errors, skipped, r.wall_seconds);
    suite.append_attribute("timestamp") = r.started.c_str();
    suite.append_attribute("file") = r.scenario.c_str();
    add_properties(suite, r);
    for (const auto &t : r.tests)
        add_testcase(suite, r, t, suite_name);
    // The loop above added nothing in this case, so "setup" is the suite's only test case and
    // carries the run's error.
    if (setup_case) {
        auto c = suite.append_child("testcase");
        c.append_attribute("name") = "setup";
        c.append_attribute("classname") = suite_name.c_str();
        c.append_child("error").append_attribute("message") = xml_text(r.error).c_str();
    }
    std::ostringstream s;
    doc.save(s, "  ", pugi::format_default, pugi::encoding_utf8);
    return s.str();
}

// The text is written byte for byte. A result of 0 from replace_file is success; another value is
// put into words for the caller, with the path.
tobrin::base::Result<void> write_report(const std::string &path, const std::string &text)
{
    // Whole or not at all, no symlink followed; a FIFO or device written as it is.
    const int err = tobrin::base::replace_file(
        path, {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
    if (err != 0)
        return tobrin::base::Error{"cannot write " + path + ": " +
                                   tobrin::base::output_error_text(err)};
    return {};
}

} // namespace vboard::scenario
