// An area's table of options as CLI11 parses it, and a value among named choices.
#include "command_line/option_area.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace tobrin::command_line::option_area;

// Exercises two things: the lookup of a value among named choices, and a table of option rows
// handed to CLI11. The choice tests share one small table and check both the value found and the
// exact wording of the refusal. The table tests go through a helper whose members are the targets
// of the rows, so a test parses some arguments and then reads the members. The helper's parse
// returns an empty string on success and the parser's error text otherwise.
enum class Shade { white, grey, black };
constexpr std::pair<std::string_view, Shade> SHADES[] = {
    {"white", Shade::white}, {"grey", Shade::grey}, {"black", Shade::black}};

TEST(OptionChoice, NamesTheValueOrEveryChoice)
{
    auto grey = option_choice("--shade", "grey", SHADES);
    ASSERT_TRUE(grey) << grey.message();
    EXPECT_EQ(*grey, Shade::grey);
    // Exact names only: no prefix, no other case.
    for (const std::string text : {"gre", "Grey", "white,grey"}) {
        auto r = option_choice("--shade", text, SHADES);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.message(), "--shade: not white, grey or black, got " + text);
    }
    auto empty = option_choice("--shade", "", SHADES);
    ASSERT_FALSE(empty);
    // An empty value is shown as two quotes, since the message would otherwise end in nothing
    // after "got".
    EXPECT_EQ(empty.message(), "--shade: not white, grey or black, got ''");
}

// Parses argv with an area of one option of each kind.
struct Area {
    std::string plain = "kept";
    std::vector<std::string> repeated;
    std::optional<std::string> optional;
    bool flag = false;

    std::string parse(std::vector<std::string> args)
    {
        CLI::App app{"test"};
        // The rows hold pointers to this object's members, so parsing writes straight into them
        // and they outlive the local app.
        add_area_options(app, {{"--plain", "TEXT", &plain, "a text"},
                               {"--repeated", "ITEM", &repeated, "a text a time"},
                               {"--optional", "TEXT", &optional, "none until given"},
                               {"--flag", &flag, "on when given"}});
        // Taken before parsing, so the help text is there even when the arguments are refused.
        help = app.help();
        std::reverse(args.begin(), args.end()); // CLI11 takes them last first
        try {
            app.parse(args);
        } catch (const CLI::ParseError &e) {
            return e.what();
        }
        return {};
    }
    std::string help;
};

TEST(AreaOptions, EachKindFillsItsText)
{
    Area given;
    // "010" would lose its leading zero if it were read as a number, and the two --repeated values
    // must both be kept, in order.
    EXPECT_EQ(given.parse({"--plain", "010", "--repeated", "a", "--repeated", "b", "--optional", "",
                           "--flag"}),
              "");
    EXPECT_EQ(given.plain, "010") << "kept as typed";
    EXPECT_EQ(given.repeated, (std::vector<std::string>{"a", "b"}));
    // The optional tells an option given as empty from one not given at all; a plain string could
    // not.
    ASSERT_TRUE(given.optional.has_value()) << "an empty value is still given";
    EXPECT_EQ(*given.optional, "");
    EXPECT_TRUE(given.flag);

    Area none;
    EXPECT_EQ(none.parse({}), "");
    EXPECT_EQ(none.plain, "kept");
    EXPECT_TRUE(none.repeated.empty());
    EXPECT_FALSE(none.optional.has_value());
    EXPECT_FALSE(none.flag);
    // The help lists the rows in their order with their value names.
    const auto at = [&](const char *text) { return none.help.find(text); };
    ASSERT_NE(at("--plain TEXT"), std::string::npos) << none.help;
    // A row missing from the help gives npos, the largest position, so a missing --repeated or
    // --optional fails the comparison where it stands on the left.
    EXPECT_LT(at("--plain TEXT"), at("--repeated ITEM")) << none.help;
    EXPECT_LT(at("--repeated ITEM"), at("--optional TEXT")) << none.help;
    EXPECT_LT(at("--optional TEXT"), at("--flag")) << none.help;
    EXPECT_NE(at("none until given"), std::string::npos) << none.help;
}

TEST(AreaOptions, AnOptionWithAValueNeedsOne)
{
    Area a;
    EXPECT_NE(a.parse({"--plain"}), "");
    // The refused parse leaves the default in place.
    EXPECT_EQ(a.plain, "kept");
}

} // namespace
