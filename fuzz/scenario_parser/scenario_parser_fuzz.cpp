// The scenario parser (TOML to Scenario) on any text: a scenario whose every part is one the
// runner can take, or one sentence that names the file and the line at fault.
#include "console_pattern.h"
#include "fault.h"
#include "scenario_parser.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    auto parsed = vboard::scenario::parse_scenario(text, "fuzz.toml");
    if (!parsed) {
        if (parsed.message().rfind("fuzz.toml:", 0) != 0)
            fuzz::fault("a refusal that does not name the file");
        return 0;
    }
    const auto &s = *parsed;
    if (s.program.empty() || s.program[0].empty() || !(s.timeout > 0))
        fuzz::fault("a scenario without a program or a time limit");
    for (const auto &test : s.tests) {
        if (test.name.empty())
            fuzz::fault("a test without a name");
        for (const auto *steps : {&test.steps, &test.recover})
            for (const auto &step : *steps) {
                if (step.kind == vboard::scenario::StepKind::expect && step.expectations.empty())
                    fuzz::fault("an expect step that expects nothing");
                for (const auto &e : step.expectations)
                    if (e.kind == vboard::scenario::ExpectKind::console &&
                        !vboard::scenario::console_pattern_error(e.text).empty())
                        fuzz::fault("a console pattern that the matcher cannot take");
            }
    }
    return 0;
}
