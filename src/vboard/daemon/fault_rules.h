// Fault rules: make device operations fail with an errno, on every device the same way.
// A rule DEV:OP[:errno=NAME][:after=N][:times=N] lets its first N matching operations
// through, then fails the following ones (all of them, or `times` of them).
#pragma once

#include "base/result.h"
#include "tobrin/devices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard
{

enum class DeviceOp { open, close, read, write, ioctl };

struct FaultRule {
    DeviceId dev = DeviceId::panel;
    DeviceOp op = DeviceOp::open;
    std::uint32_t request = 0;          // ioctl rules: the request number
    int error = 0;                      // errno to fail with
    std::uint64_t after = 0;            // matching operations let through first
    std::optional<std::uint64_t> times; // failures in all; nullopt: every time
    std::string text;                   // the rule as given, for messages
};

// A rule as --fault gives it, or a sentence naming the part of the rule that is wrong (the
// caller names the rule).
tobrin::base::Result<FaultRule> parse_fault_rule(std::string_view text);

// A request of a device: its name in the device's table (CCM_START) or any 0x number.
std::optional<std::uint32_t> parse_request(DeviceId dev, std::string_view text);

// The devices' names in the device table's order, for messages and help: "lcd, cmos or
// codec" (last: " or ") or "lcd, cmos, codec" (last: ", ").
std::string device_names_text(std::string_view last = " or ");

// The device a name stands for: "lcd", "cmos" or "codec", as in the trace.
tobrin::base::Result<DeviceId> parse_device_name(std::string_view name);

// The rules of one run and what each has seen so far.
class FaultEngine
{
  public:
    explicit FaultEngine(std::vector<FaultRule> rules = {});

    // The errno the operation fails with, or 0 to let it through. Rules are asked in the
    // order given; each counts the operations it matches, and the first rule that fails an
    // operation decides it (the later rules do not see that operation).
    int check(DeviceId dev, DeviceOp op, std::uint32_t request = 0);
    // Whether a rule names the operation (it counts it, and may fail it).
    bool names(DeviceId dev, DeviceOp op, std::uint32_t request = 0) const;

  private:
    struct State {
        FaultRule rule;
        std::uint64_t seen = 0;
        std::uint64_t failed = 0;
    };
    std::vector<State> rules_;
};

} // namespace vboard
