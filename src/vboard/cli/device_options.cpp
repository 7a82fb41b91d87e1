// The options of absent devices and fault rules.
#include "fault_rules.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>

namespace vboard
{

void add_device_options(CLI::App &run, DeviceSettings &s)
{
    add_area_options(
        run, {{"--absent", "DEV", &s.absent,
               "Opening this device fails with ENOENT: " + device_names_text() + " (repeatable)"},
              {"--fault", "RULE", &s.faults,
               "Fail an operation: DEV:OP[:errno=NAME][:after=N][:times=N]; OP is open, close, "
               "read, write, a request name or a 0x number (repeatable)"}});
}

Result<void> apply_devices(const DeviceSettings &s, BoardConfig &c)
{
    for (const auto &name : s.absent) {
        auto dev = parse_device_name(name);
        if (!dev)
            return option_error("--absent", "not a device (" + device_names_text() + ")", name);
        c.absent[static_cast<std::size_t>(*dev)] = true;
    }
    for (const auto &text : s.faults) {
        auto parsed = parse_fault_rule(text);
        if (!parsed)
            return option_error("--fault", parsed.message(), text);
        c.faults.push_back(std::move(parsed).value());
    }
    return {};
}

} // namespace vboard
