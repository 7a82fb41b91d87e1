// The form of command-line errors.
#include "base/option_error.h"

#include <cstdio>

namespace tobrin::base
{

std::string option_error_text(std::string_view option, std::string_view what, std::string_view got)
{
    std::string text(option);
    text += ": ";
    text += what;
    text += ", got ";
    if (got.empty())
        text += "''";
    // A control character would act on the terminal that shows the message: written out.
    for (char c : got) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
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
