// pcapp in the background, and its listening line.
#include "pcapp_runner.h"

#include <regex>

namespace pcapp_test
{
namespace
{

// The launcher comes first, so launcher {a, b} with args {--help} gives a, b, the pcapp path,
// --help. With an empty launcher pcapp itself is the program started.
std::vector<std::string> pcapp_argv(const std::vector<std::string> &args,
                                    const std::vector<std::string> &launcher)
{
    std::vector<std::string> argv = launcher;
    argv.push_back(pcapp_path());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

std::string pcapp_path()
{
    return PCAPP_BIN;
}

PcappRun::PcappRun(const std::vector<std::string> &args, const std::vector<std::string> &launcher)
    : process_(pcapp_argv(args, launcher))
{
    process_.close_stdin();
}

uint16_t PcappRun::port(std::chrono::milliseconds deadline)
{
    // The newline in the pattern holds back a match until the whole port has arrived, not just its
    // first digits. The greedy .* runs to the last colon, so an IPv6 host works.
    static const std::regex line(R"(pcapp: listening on .*:([0-9]+)\n)");
    std::smatch m;
    std::string said;
    const bool listening = process_.wait_for_output(
        [&](const std::string &, const std::string &err) {
            // The match keeps iterators into the string searched, so it must be a copy that
            // outlives the lambda.
            said = err;
            return std::regex_search(said, m, line);
        },
        deadline);
    // Zero means the line didn't appear in time.
    return listening ? static_cast<uint16_t>(std::stoi(m[1])) : 0;
}

std::optional<std::string> PcappRun::err_once_it_says(const std::string &text,
                                                      std::chrono::milliseconds deadline)
{
    std::string said;
    const bool seen = process_.wait_for_output(
        [&](const std::string &, const std::string &err) {
            said = err;
            return said.find(text) != std::string::npos;
        },
        deadline);
    if (!seen)
        return std::nullopt;
    return said;
}

} // namespace pcapp_test
