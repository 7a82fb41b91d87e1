// Reading real numbers.
#include "base/real_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tobrin::base
{

// Both parsers take the whole text or give nullopt: parse_decimal checks the characters itself and
// hands a plain text to parse_real, which converts it and checks the range.
std::optional<double> parse_real(std::string_view text)
{
    double value = 0;
    const char *end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    // "1.5x" converts to 1.5 but stops at the x, short of end, so it is refused.
    if (text.empty() || ec != std::errc{} || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> parse_decimal(std::string_view text)
{
    const auto dot = text.find('.');
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    const bool one_dot = dot == std::string_view::npos || text.find('.', dot + 1) == text.npos;
    // At least one digit must remain beside the dot: "" has size 0 and "." has size 1, and both
    // are refused here.
    if (!plain || !one_dot || text.size() == (dot == std::string_view::npos ? 0u : 1u))
        return std::nullopt;
    return parse_real(text);
}

} // namespace tobrin::base
