// Lists written on one line with a separator, such as "320x240,160x120" or "1,1,2".
#pragma once

#include <string_view>
#include <vector>

namespace tobrin::base
{

// The items between the separators, in order, empty ones included: "a,,b" is "a", "", "b";
// "" is one empty item. The views point into text.
std::vector<std::string_view> split_items(std::string_view text, char separator = ',');

} // namespace tobrin::base
