// Reading real numbers.
#include "base/real_number.h"

#include <charconv>
#include <cmath>

namespace tobrin::base
{

std::optional<double> parse_real(std::string_view text)
{
    double value = 0;
    const char *end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace tobrin::base
