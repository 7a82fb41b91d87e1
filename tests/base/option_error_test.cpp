// The one form of command-line errors.
#include "base/option_error.h"

#include <gtest/gtest.h>

using tobrin::base::option_error_text;
using tobrin::base::without_prefix;

// The value is printed bare, but an empty one appears as '' so that it can be seen. Control bytes
// become \x and two hex digits, tab as \x09, so that a terminal cannot act on them.
TEST(OptionError, NamesTheOptionWhatIsWrongAndTheValueAsTyped)
{
    EXPECT_EQ(option_error_text("--dip", "not a number from 0 to 255", "300"),
              "--dip: not a number from 0 to 255, got 300");
    EXPECT_EQ(option_error_text("--camera-fps", "below 0", "-1"), "--camera-fps: below 0, got -1");
    EXPECT_EQ(option_error_text("--trace", "needs a FILE", ""), "--trace: needs a FILE, got ''");
    EXPECT_EQ(option_error_text("--name", "bad", "a\tb\x1b[2J\x7f"),
              "--name: bad, got a\\x09b\\x1b[2J\\x7f");
}

// The prefix goes only when the value is followed by a colon and a space. The bare "a.png" and the
// longer name "a.pngx" therefore stay whole.
TEST(OptionError, DropsAPrefixThatNamesTheValueAgain)
{
    EXPECT_EQ(without_prefix("a.png: cannot open the file", "a.png"), "cannot open the file");
    EXPECT_EQ(without_prefix("b.png: cannot open the file", "a.png"),
              "b.png: cannot open the file");
    EXPECT_EQ(without_prefix("a.png", "a.png"), "a.png");
    EXPECT_EQ(without_prefix("a.pngx: y", "a.png"), "a.pngx: y");
}
