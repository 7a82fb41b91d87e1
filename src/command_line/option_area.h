// What the option areas of the host tools' command lines are written with: CLI11's App,
// declared only (the area's source includes CLI11), the result of an area's checks, the one
// form of an option's error, unsigned numbers with range, and the areas applied in turn. A
// program's option header takes these names into its namespace: `using namespace
// tobrin::command_line::option_area;`.
#pragma once

#include "base/option_error.h"
#include "base/result.h"
#include "base/unsigned_number.h"

#include <functional>
#include <initializer_list>

namespace CLI
{
class App;
}

namespace tobrin::command_line::option_area
{

using tobrin::base::Error;
using tobrin::base::option_error;
using tobrin::base::parse_unsigned;
using tobrin::base::Result;

// A program's configuration from its option areas, one after the other: the first area at
// fault stops the rest, and its error is the result.
template <class Config>
Result<Config> apply_areas(std::initializer_list<std::function<Result<void>(Config &)>> areas)
{
    Config config;
    for (const auto &apply : areas)
        if (auto applied = apply(config); !applied)
            return Error{applied.message()};
    return config;
}

} // namespace tobrin::command_line::option_area
