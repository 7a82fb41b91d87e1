// Splitting one-line lists.
#include "base/item_list.h"

namespace tobrin::base
{

// Empty items are kept: "a,,b" gives three and empty text gives one. The views point into the
// caller's characters, which must outlive them.
std::vector<std::string_view> split_items(std::string_view text, char separator)
{
    std::vector<std::string_view> items;
    while (true) {
        const std::size_t at = text.find(separator);
        items.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return items;
        text.remove_prefix(at + 1);
    }
}

} // namespace tobrin::base
