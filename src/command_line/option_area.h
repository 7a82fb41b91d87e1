// What the option areas of the host tools' command lines are written with: CLI11's App,
// declared only (the area's source includes CLI11), the result of an area's checks, the one
// form of an option's error, and unsigned numbers with range. A program's option header
// takes these names into its namespace:
// `using namespace tobrin::command_line::option_area;`.
#pragma once

#include "base/option_error.h"
#include "base/result.h"
#include "base/unsigned_number.h"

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

} // namespace tobrin::command_line::option_area
