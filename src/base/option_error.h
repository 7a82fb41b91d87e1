// The one form of a command-line error in the host tools: "--option: what is wrong, got
// VALUE", the value as it was typed. The program puts its name in front.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace tobrin::base
{

// "OPTION: WHAT, got VALUE"; an empty value shows as '', a control character in it as \xNN.
std::string option_error_text(std::string_view option, std::string_view what, std::string_view got);
inline Error option_error(std::string_view option, std::string_view what, std::string_view got)
{
    return Error{option_error_text(option, what, got)};
}

// message without a leading "PREFIX: ", for sentences of lower layers that name the value
// the option error names anyway.
std::string_view without_prefix(std::string_view message, std::string_view prefix);

} // namespace tobrin::base
