// Reading a scenario file: TOML in, a checked Scenario out, or one message that names the
// file, the line and the key at fault ("factory.toml:12: test[2].steps[3].wait: ...").
#pragma once

#include "scenario.h"

#include <optional>
#include <string>

namespace vboard::scenario
{

struct ParseResult {
    std::optional<Scenario> scenario;
    std::string error; // set when scenario is empty
};

// Parses TOML text; path names the file in messages and gives the folder that relative
// paths in it start from.
ParseResult parse_scenario(const std::string &text, const std::string &path);

// Reads and parses a scenario file.
ParseResult load_scenario(const std::string &path);

} // namespace vboard::scenario
