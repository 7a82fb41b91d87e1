// Board command lines of the two builds and trace matching.
#include "board_run.h"

#include "hex.h"
#include "tobrin/camera.h"

#include <regex>

namespace armtest
{

// Builds the command line that runs vemo on the virtual board for either build, and checks the
// JSON trace a run leaves. Expected device traffic is written as field and value pairs, which a
// record must all carry. The in-order searches walk records or output text once and report the
// first expectation they can't place, so an empty string means success. Trace text from two runs
// is normalised before it is compared, because some numbers differ from run to run.
testsupport::BoardCommand board_command(Build build, const ArmBuild &arm,
                                        const std::vector<std::string> &board_options,
                                        const std::vector<std::string> &args,
                                        const std::string &input)
{
    testsupport::BoardCommand command;
    command.options = board_options;
    command.input = input;
    // qemu-arm starts slower than a host program.
    command.timeout = std::chrono::seconds(60);
    if (build == Build::host) {
        command.options.insert(command.options.end(), {"--shim", HOST_SHIM});
        command.program = {HOST_VEMO};
    } else {
        command.options.push_back("--no-preload");
        command.program = qemu_for(arm);
        // The shim is an ARM library, so qemu's -E sets LD_PRELOAD for the emulated program rather
        // than for qemu itself. The vemo path must come last here, because args are appended
        // behind it.
        command.program.insert(command.program.end(),
                               {"-E", "LD_PRELOAD=" + arm.get("shim"), arm.get("vemo")});
    }
    command.program.insert(command.program.end(), args.begin(), args.end());
    return command;
}

std::string comparable_trace(const std::string &trace)
{
    // [^\n]* keeps a match inside one record, as the trace has one record per line.
    static const std::regex stop_arg("(\"req\":\"" + testsupport::request_hex(CCM_STOP) +
                                     "\",[^\n]*\"arg\":)[0-9]+");
    // Each run's stand-in PC App has a free port of its own.
    static const std::regex pc_port("(\"op\":\"connect\",[^\n]*\"to\":\"[0-9.]+:)[0-9]+");
    return std::regex_replace(std::regex_replace(trace, stop_arg, "$1\"address\""), pc_port,
                              "$1port");
}

namespace
{

std::string as_text(const nlohmann::json &value)
{
    // dump() would put quotes round a string, so lcd would never equal "lcd"; a number such as 0
    // becomes the text 0.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

bool matches(const nlohmann::json &record, const Pattern &pattern)
{
    for (const auto &[field, value] : pattern) {
        // A field the record lacks is a mismatch. An empty pattern matches every record.
        auto it = record.find(field);
        if (it == record.end() || as_text(*it) != value)
            return false;
    }
    return true;
}

Pattern op(const char *dev, const char *name)
{
    return {{"dev", dev}, {"op", name}};
}

Pattern ioctl(const char *dev, std::uint32_t request, const char *in)
{
    Pattern pattern{{"dev", dev}, {"op", "ioctl"}, {"req", testsupport::request_hex(request)}};
    if (in)
        pattern.emplace_back("in", in);
    return pattern;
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

std::string find_in_order(const std::vector<nlohmann::json> &records,
                          const std::vector<Pattern> &patterns)
{
    std::size_t next = 0;
    for (const auto &pattern : patterns) {
        while (next < records.size() && !matches(records[next], pattern))
            ++next;
        if (next == records.size())
            return describe(pattern);
        // Step past the matched record, so two equal patterns in a row need two records.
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
        // The search resumes after the whole fragment, so matches can't overlap.
        from = at + fragment.size();
    }
    return {};
}

} // namespace armtest
