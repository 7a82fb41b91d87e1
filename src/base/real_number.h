// Real numbers as command lines write them: decimal, finite, the whole text.
#pragma once

#include <optional>
#include <string_view>

namespace tobrin::base
{

// The number text spells ("0.25", "-1", "1e3"), or nullopt when it is empty, holds
// anything more, or is not finite ("inf", "nan", or out of range).
std::optional<double> parse_real(std::string_view text);

} // namespace tobrin::base
