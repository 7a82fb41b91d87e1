// One-line lists: items in order, empty ones kept so that callers can refuse them.
#include "base/item_list.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using tobrin::base::split_items;

// The list has one item more than the text has separators: "a,,b" gives three, "," gives two empty
// ones. An empty text therefore gives one empty item, not an empty list.
TEST(ItemList, SplitsAtEverySeparator)
{
    struct Case {
        const char *text;
        char separator;
        std::vector<std::string_view> want;
    };
    const Case cases[] = {
        {"320x240", ',', {"320x240"}},
        {"1,1,2", ',', {"1", "1", "2"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a,", ',', {"a", ""}},
        {",", ',', {"", ""}},
        {"", ',', {""}},
        {"cmos:read:times=1", ':', {"cmos", "read", "times=1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_items(c.text, c.separator), c.want);
    }
}
