// [target] read key by key, the command line laid over it, the start line made and the
// login read from where the scenario says (a file or the environment; never its own text).
#include "target_plan.h"

#include "base/host_port.h"
#include "base/unsigned_number.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vboard::scenario
{

namespace
{

using target::TargetKind;
using tobrin::base::Error;
using tobrin::base::Result;

constexpr const char *TARGET_KEYS =
    "kind, path, baud, host, port, command, prompt, prompt_within, start, pc, login, password, "
    "boot or mirror";

std::string where(const Scenario &s, int line, const std::string &key)
{
    return s.path + ":" + std::to_string(line) + ": target." + key + ": ";
}

// A word of the program's command line as the board's shell reads it.
std::string shell_word(const std::string &word)
{
    bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-_./:=,+@%{}").find(c) != std::string_view::npos;
    });
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A login or password: "env:NAME" or "file:PATH" (from the scenario's folder), the first
// line. The value itself never shows in a message.
Result<std::string> secret_from(const Scenario &s, const NamedOption &o)
{
    const std::string &v = o.values.empty() ? std::string() : o.values[0];
    if (v.starts_with("env:")) {
        const char *value = std::getenv(v.substr(4).c_str());
        if (!value)
            return Error{where(s, o.line, o.name) + "the environment has no " + v.substr(4)};
        return std::string(value);
    }
    if (v.starts_with("file:")) {
        std::filesystem::path path = v.substr(5);
        if (path.is_relative())
            path = std::filesystem::path(s.folder) / path;
        std::ifstream f(path);
        std::string line;
        if (!f || !std::getline(f, line))
            return Error{where(s, o.line, o.name) + "cannot read " + path.string()};
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    return Error{where(s, o.line, o.name) +
                 "read from a file or the environment (file:PATH or env:NAME), never written "
                 "in the scenario"};
}

// The console from [target]: kind and the keys of that kind, as --target would give it.
Result<std::string> target_text_of(const Scenario &s)
{
    std::string kind, path, baud, host, port, command;
    for (const auto &o : s.target) {
        const std::string v = o.values.empty() ? "" : o.values[0];
        for (auto [key, field] : {std::pair{"kind", &kind},
                                  {"path", &path},
                                  {"baud", &baud},
                                  {"host", &host},
                                  {"port", &port},
                                  {"command", &command}})
            if (o.name == key)
                *field = v;
    }
    if (kind.empty() || kind == "virtual")
        return std::string("virtual");
    if (kind == "serial")
        return "serial:" + path + (baud.empty() ? "" : "," + baud);
    if (kind == "tcp")
        return "tcp:" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
               port;
    if (kind == "command")
        return "command:" + command;
    return Error{"kind: not a target kind (virtual, serial, tcp or command), got " + kind};
}

// Where the board's mirror comes ([target] mirror, or --mirror, which wins): [ADDR:]PORT, a port
// alone on every address, since the board connects over its network.
Result<void> plan_mirror(const Scenario &s, TargetPlan &plan)
{
    const std::string &text = plan.mirror_text;
    if (text.empty())
        return {};
    const std::string at_fault = plan.mirror_line > 0 ? where(s, plan.mirror_line, "mirror")
                                                      : std::string("vboard: test: --mirror: ");
    const bool port_only = text.find(':') == std::string::npos;
    auto at = tobrin::base::parse_listen_address(port_only ? "0.0.0.0:" + text : text);
    if (!at)
        return Error{at_fault + at.message() + ", got " + text};
    if (plan.is_virtual())
        return Error{at_fault + "a real board's (with --target), got " + text};
    plan.mirror = *at;
    return {};
}

bool is_console_key(const std::string &key)
{
    for (const char *k : {"kind", "path", "baud", "host", "port", "command"})
        if (key == k)
            return true;
    return false;
}

Result<void> read_shell_keys(const Scenario &s, TargetPlan &plan)
{
    for (const auto &o : s.target) {
        const std::string v = o.values.empty() ? "" : o.values[0];
        if (o.name == "prompt") {
            if (v.empty())
                return Error{where(s, o.line, o.name) + "the prompt is empty"};
            plan.shell.prompt = v;
        } else if (o.name == "prompt_within") {
            char *end = nullptr;
            double seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !(seconds > 0 && seconds <= 86400))
                return Error{where(s, o.line, o.name) + "must be seconds above 0 to 86400"};
            plan.shell.prompt_seconds = seconds;
        } else if (o.name == "start") {
            plan.shell.start = v;
        } else if (o.name == "pc") {
            plan.pc_address = v;
        } else if (o.name == "boot") {
            plan.shell.boot_text = v;
        } else if (o.name == "mirror") {
            plan.mirror_text = v;
            plan.mirror_line = o.line;
        } else if (o.name == "login" || o.name == "password") {
            auto secret = secret_from(s, o);
            if (!secret)
                return Error{secret.message()};
            (o.name == "login" ? plan.shell.login : plan.shell.password) = *secret;
        } else if (!is_console_key(o.name)) {
            return Error{where(s, o.line, o.name) + "unknown key (" + TARGET_KEYS + ")"};
        }
        if (o.values.size() > 1)
            return Error{where(s, o.line, o.name) + "one value, not an array"};
    }
    return {};
}

// The login and password from the environment when [target] names neither.
void login_from_environment(TargetPlan &plan)
{
    if (!plan.shell.login)
        if (const char *v = std::getenv("VBOARD_LOGIN"))
            plan.shell.login = v;
    if (!plan.shell.password)
        if (const char *v = std::getenv("VBOARD_PASSWORD"))
            plan.shell.password = v;
}

Result<void> make_start_line(const Scenario &s, const std::vector<std::string> &program,
                             TargetPlan &plan)
{
    if (plan.shell.start.empty())
        for (const auto &word : program)
            plan.shell.start += (plan.shell.start.empty() ? "" : " ") + shell_word(word);
    const std::string PC = "{pc}";
    for (auto at = plan.shell.start.find(PC); at != std::string::npos;
         at = plan.shell.start.find(PC, at)) {
        if (plan.pc_address.empty())
            return Error{s.path + ": target.start: {pc} needs the PC's address: [target] pc "
                                  "or --pc-address ADDR"};
        plan.shell.start.replace(at, PC.size(), plan.pc_address);
        at += plan.pc_address.size();
    }
    return {};
}

} // namespace

Result<TargetPlan> plan_target(const Scenario &s, const TargetOptions &options,
                               const std::vector<std::string> &program)
{
    TargetPlan plan;
    std::string text = options.target;
    int kind_line = s.target_line;
    if (text.empty()) {
        auto from_scenario = target_text_of(s);
        if (!from_scenario)
            return Error{s.path + ":" + std::to_string(kind_line) + ": target." +
                         from_scenario.message()};
        text = *from_scenario;
    }
    auto spec = target::parse_target(text);
    if (!spec) {
        if (!options.target.empty())
            return Error{"vboard: test: --target: " + spec.message() + ", got " + text};
        return Error{s.path + ":" + std::to_string(kind_line) + ": target: " + spec.message()};
    }
    plan.spec = *spec;
    plan.name = text;
    plan.operator_mode = options.operator_mode;
    if (auto r = read_shell_keys(s, plan); !r)
        return Error{r.message()};
    if (!options.mirror.empty()) {
        plan.mirror_text = options.mirror;
        plan.mirror_line = 0;
    }
    if (auto r = plan_mirror(s, plan); !r)
        return Error{r.message()};
    if (!options.pc_address.empty())
        plan.pc_address = options.pc_address;
    if (!plan.pc_address.empty() && !tobrin::base::is_ip_address(plan.pc_address))
        return Error{"vboard: test: the PC's address is not an IP address, got " + plan.pc_address};
    if (plan.is_virtual())
        return plan;
    login_from_environment(plan);
    if (s.has_pc && plan.pc_address.empty())
        return Error{"vboard: test: on " + plan.name +
                     " the PC App listens where the board reaches it: give the PC's address "
                     "on the board's network ([target] pc or --pc-address ADDR)"};
    if (auto r = make_start_line(s, program, plan); !r)
        return Error{r.message()};
    return plan;
}

} // namespace vboard::scenario
