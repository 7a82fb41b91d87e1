// An area's table of options, added to CLI11's App.
#include "command_line/option_area.h"

#include <CLI/CLI.hpp>
#include <type_traits>

namespace tobrin::command_line::option_area
{

namespace
{

// The target's type picks the CLI11 call; the app keeps referring to the target, which must
// outlive parsing.
CLI::Option *add_text_option(CLI::App &app, const OptionRow &row)
{
    const std::string name(row.name);
    const std::string help(row.help);
    return std::visit(
        [&](auto *text) -> CLI::Option * {
            using Text = std::remove_pointer_t<decltype(text)>;
            // The callback runs during parsing, after this visit has returned, so it captures the
            // pointer by value; an option not given leaves the optional untouched.
            if constexpr (std::is_same_v<Text, std::optional<std::string>>)
                return app.add_option_function<std::string>(
                    name, [text](const std::string &given) { *text = given; }, help);
            else
                return app.add_option(name, *text, help);
        },
        row.text);
}

} // namespace

void add_area_options(CLI::App &app, std::initializer_list<OptionRow> rows)
{
    for (const OptionRow &row : rows) {
        // A flag row's text is a null std::string pointer, which add_text_option would
        // dereference, so flag is tested first.
        if (row.flag)
            app.add_flag(std::string(row.name), *row.flag, std::string(row.help));
        else
            add_text_option(app, row)->type_name(std::string(row.value_name));
    }
}

} // namespace tobrin::command_line::option_area
