// Unsigned numbers as command lines and request lines write them: digits only (no sign, no
// blanks), at most a given value.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tobrin::base
{

enum class Radix {
    decimal,        // "010" is ten
    hexadecimal,    // digits 0-9, a-f, A-F, without a prefix
    decimal_or_hex, // "0x" or "0X" and at least one digit is hexadecimal, else decimal
};

// The number text spells, or nullopt when it is empty, holds anything but digits of the
// radix, or is above max.
std::optional<std::uint64_t>
parse_unsigned(std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max(),
               Radix radix = Radix::decimal);

} // namespace tobrin::base
