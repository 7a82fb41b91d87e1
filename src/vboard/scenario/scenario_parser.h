// Reading a scenario file: TOML in, a checked Scenario out, or one message that names the
// file, the line and the key at fault ("factory.toml:12: test[2].steps[3].wait: ...").
#pragma once

#include "base/result.h"
#include "scenario.h"

#include <string>

namespace vboard::scenario
{

// Parses TOML text; path names the file in messages and gives the folder that relative
// paths in it start from.
tobrin::base::Result<Scenario> parse_scenario(const std::string &text, const std::string &path);

// Reads and parses a scenario file.
tobrin::base::Result<Scenario> load_scenario(const std::string &path);

} // namespace vboard::scenario
