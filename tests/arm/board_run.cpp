// Board runs for the arm tests and trace matching.
#include "board_run.h"

#include "tobrin/camera.h"

#include <cstdio>
#include <regex>
#include <sstream>

namespace armtest {

BoardResult run_on_board(Build build, const BoardRun &run, const ArmBuild &arm,
                         const testsupport::TempDir &dir)
{
    const std::string trace = dir.file(build == Build::host ? "host-trace.jsonl" : "arm-trace.jsonl");
    // The scenario's options come first: a repeatable option (--key, --fault) given last
    // would take the "--" before the program as its own end.
    std::vector<std::string> argv = {VBOARD_PROGRAM, "run"};
    argv.insert(argv.end(), run.board_options.begin(), run.board_options.end());
    argv.insert(argv.end(), {"--clock", "virtual", "--trace", trace});
    if (build == Build::arm)
        argv.push_back("--no-preload");
    else
        argv.insert(argv.end(), {"--shim", HOST_SHIM});
    argv.push_back("--");
    if (build == Build::host) {
        argv.push_back(HOST_VEMO);
    } else {
        argv.insert(argv.end(), {qemu_path(), "-cpu", "arm926", "-L", arm.get("sysroot"), "-E",
                                 "LD_PRELOAD=" + arm.get("shim"), arm.get("vemo")});
    }
    argv.insert(argv.end(), run.args.begin(), run.args.end());

    BoardResult result;
    result.run = testsupport::run_process(argv, run_options(run.stdin_text));
    result.trace = testsupport::read_file(trace);
    std::istringstream in(result.trace);
    std::string line;
    while (std::getline(in, line)) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded()) {
            ADD_FAILURE() << "trace line is not JSON: " << line;
            continue;
        }
        result.records.push_back(std::move(record));
    }
    return result;
}

std::string comparable_trace(const std::string &trace)
{
    static const std::regex stop_arg("(\"req\":\"" + req(CCM_STOP) + "\",[^\n]*\"arg\":)[0-9]+");
    return std::regex_replace(trace, stop_arg, "$1\"address\"");
}

namespace {

std::string as_text(const nlohmann::json &value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

bool matches(const nlohmann::json &record, const Pattern &pattern)
{
    for (const auto &[field, value] : pattern) {
        auto it = record.find(field);
        if (it == record.end() || as_text(*it) != value)
            return false;
    }
    return true;
}

std::size_t count_of(const std::vector<nlohmann::json> &records, const Pattern &pattern)
{
    std::size_t n = 0;
    for (const auto &record : records)
        n += matches(record, pattern) ? 1 : 0;
    return n;
}

std::string describe(const Pattern &pattern)
{
    std::string text;
    for (const auto &[field, value] : pattern)
        text += (text.empty() ? "" : " ") + field + "=" + value;
    return text;
}

std::string find_in_order(const std::vector<nlohmann::json> &records, const std::vector<Pattern> &patterns)
{
    std::size_t next = 0;
    for (const auto &pattern : patterns) {
        while (next < records.size() && !matches(records[next], pattern))
            ++next;
        if (next == records.size())
            return describe(pattern);
        ++next;
    }
    return {};
}

std::string find_text_in_order(const std::string &text, const std::vector<std::string> &fragments)
{
    std::size_t from = 0;
    for (const auto &fragment : fragments) {
        auto at = text.find(fragment, from);
        if (at == std::string::npos)
            return fragment;
        from = at + fragment.size();
    }
    return {};
}

std::string req(uint32_t request)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", request);
    return text;
}

} // namespace armtest
