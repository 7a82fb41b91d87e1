// RE2 with its errors kept for the message, not logged.
#include "console_pattern.h"

#include <re2/re2.h>

namespace vboard::scenario
{
namespace
{

// Compiles a scenario's pattern anew on each call, with options that keep RE2 from logging a
// refused one, and gives back either RE2's complaint or the first match's text.
RE2::Options pattern_options()
{
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

} // namespace

std::string console_pattern_error(const std::string &pattern)
{
    const RE2 re(pattern, pattern_options());
    return re.ok() ? std::string() : re.error();
}

std::optional<std::string> find_console_pattern(const std::string &pattern, std::string_view text)
{
    const RE2 re(pattern, pattern_options());
    re2::StringPiece found;
    if (!re.ok() || !re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                              RE2::UNANCHORED, &found, 1))
        return std::nullopt;
    // A copy, since found only points into text, whose storage is the caller's.
    return std::string(found.data(), found.size());
}

} // namespace vboard::scenario
