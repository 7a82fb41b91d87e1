// Real numbers as command lines write them: decimal, finite, the whole text.
#pragma once

#include <optional>
#include <string_view>

namespace tobrin::base
{

// The number text spells ("0.25", "-1", "1e3"), or nullopt when it is empty, holds
// anything more, or is not finite ("inf", "nan", or out of range).
std::optional<double> parse_real(std::string_view text);

// A plain decimal: digits, and at most one '.' with digits on at least one side ("3",
// "0.25", "2.", ".5"). No sign, no exponent, no blanks: what a person types for seconds or a
// rate. nullopt for anything else.
std::optional<double> parse_decimal(std::string_view text);

} // namespace tobrin::base
