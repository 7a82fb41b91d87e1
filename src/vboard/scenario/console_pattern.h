// The patterns of `console` expectations: RE2's syntax and matcher, which takes time linear in
// the console whatever the pattern ("(a*)*b" as fast as "b"), with no recursion to overflow
// the stack, so that no scenario can hold the runner past its time limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vboard::scenario
{

// Why pattern cannot be taken (not RE2's syntax, a backreference, too large), or empty.
std::string console_pattern_error(const std::string &pattern);

// The first match of pattern in text; none when it does not match (or cannot be taken).
std::optional<std::string> find_console_pattern(const std::string &pattern, std::string_view text);

} // namespace vboard::scenario
