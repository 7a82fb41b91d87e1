// The board a scenario runs on, from its [target] table and the command line (--target,
// --pc-address, --operator; the command line wins): the virtual board, or a real board's
// console with its shell's prompt, start line, login and the PC's address on its network.
#pragma once

#include "base/host_port.h"
#include "base/result.h"
#include "board_shell.h"
#include "scenario.h"
#include "target_spec.h"

#include <optional>
#include <string>
#include <vector>

namespace vboard::scenario
{

// What the command line says about the target (empty: not given).
struct TargetOptions {
    std::string target;
    std::string pc_address;
    bool operator_mode = false;
    std::string mirror; // --mirror [ADDR:]PORT
};

struct TargetPlan {
    target::TargetSpec spec;      // virtual, or the real board's console
    std::string name = "virtual"; // the target as given, for messages and reports
    target::ShellSettings shell;  // a real board's shell
    std::string pc_address;       // the PC's address on the board's network (empty: none)
    bool operator_mode = false;   // --operator: the person at the bench acts and judges
    // --mirror: where the board's mirror (vemo-mirror) comes, making its panel, requests and
    // frames observable; text as given.
    std::optional<tobrin::base::HostPort> mirror;
    std::string mirror_text;
    int mirror_line = 0; // of [target] mirror; 0: --mirror

    bool is_virtual() const { return spec.is_virtual(); }
};

// The target of a scenario. program is the board program's command line (the scenario's or
// the one after --), the start line's default. Errors name the file, the line and the key
// ("factory.toml:8: target.baud: ..."), or the option.
tobrin::base::Result<TargetPlan> plan_target(const Scenario &s, const TargetOptions &options,
                                             const std::vector<std::string> &program);

} // namespace vboard::scenario
