// The fault-rule parser (--fault DEV:OP[:errno=NAME][:after=N][:times=N]) on any text: a rule
// or a sentence naming what is wrong, and a rule whose own text reads back the same.
#include "fault.h"
#include "fault_rules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto parsed = vboard::parse_fault_rule(text);
    if (!parsed) {
        if (parsed.message().empty())
            fuzz::fault("refused without a sentence");
        return 0;
    }
    const auto &rule = *parsed;
    if (rule.error <= 0 || rule.text != text)
        std::abort();
    // The rule's own text gives the same rule again.
    auto again = vboard::parse_fault_rule(rule.text);
    if (!again || again->dev != rule.dev || again->op != rule.op ||
        again->request != rule.request || again->error != rule.error ||
        again->after != rule.after || again->times != rule.times)
        std::abort();
    return 0;
}
