// The form of command-line errors.
#include "base/option_error.h"

namespace tobrin::base
{

std::string option_error_text(std::string_view option, std::string_view what, std::string_view got)
{
    std::string text(option);
    text += ": ";
    text += what;
    text += ", got ";
    text += got.empty() ? std::string_view("''") : got;
    return text;
}

std::string_view without_prefix(std::string_view message, std::string_view prefix)
{
    if (!prefix.empty() && message.size() > prefix.size() + 2 && message.starts_with(prefix) &&
        message.substr(prefix.size(), 2) == ": ")
        return message.substr(prefix.size() + 2);
    return message;
}

} // namespace tobrin::base
