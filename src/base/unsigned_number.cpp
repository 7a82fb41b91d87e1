// Reading unsigned numbers.
#include "base/unsigned_number.h"

#include <charconv>

namespace tobrin::base
{

// Converts a whole text of digits, decimal or hexadecimal, with from_chars, which also reports
// overflow; anything else gives nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max, Radix radix)
{
    int base = radix == Radix::hexadecimal ? 16 : 10;
    // "0x1F" loses its prefix and gives 31; "0x" alone stays decimal, where the x stops the
    // conversion and the text is refused.
    if (radix == Radix::decimal_or_hex && text.size() > 2 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || stop != end || value > max)
        return std::nullopt;
    return value;
}

} // namespace tobrin::base
