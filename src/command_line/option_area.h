// What the option areas of the host tools' command lines are written with: CLI11's App,
// declared only (the area's source includes CLI11), an area's options as one table, the
// result of an area's checks, the one form of an option's error, unsigned numbers with
// range, named choices, and the areas applied in turn. A program's option header takes these
// names into its namespace: `using namespace tobrin::command_line::option_area;`.
#pragma once

#include "base/option_error.h"
#include "base/result.h"
#include "base/unsigned_number.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace CLI
{
class App;
}

namespace tobrin::command_line::option_area
{

using tobrin::base::Error;
using tobrin::base::option_error;
using tobrin::base::parse_unsigned;
using tobrin::base::Result;

// One option of an area, as the help shows it: "--name VALUE_NAME  help" and the text it
// fills, kept as typed for the area's checks. A repeatable option fills a list of texts; an
// optional one is none until given.
struct OptionRow {
    using Text =
        std::variant<std::string *, std::vector<std::string> *, std::optional<std::string> *>;

    OptionRow(std::string_view option, std::string_view value, Text fills, std::string_view says)
        : name(option), value_name(value), text(fills), help(says)
    {
    }
    // A flag: the name alone, no value.
    OptionRow(std::string_view option, bool *sets, std::string_view says)
        : name(option), flag(sets), help(says)
    {
    }

    std::string_view name;
    std::string_view value_name;
    Text text;
    bool *flag = nullptr;
    std::string_view help;
};

// Adds an area's options to app in the rows' order, the order of the help.
void add_area_options(CLI::App &app, std::initializer_list<OptionRow> rows);

// The value of the choice text names, or "OPTION: not A or B, got TEXT".
template <class T, std::size_t N>
Result<T> option_choice(std::string_view option, std::string_view text,
                        const std::pair<std::string_view, T> (&choices)[N])
{
    std::string names;
    for (std::size_t i = 0; i < N; ++i) {
        if (text == choices[i].first)
            return choices[i].second;
        names += i == 0 ? "" : i + 1 == N ? " or " : ", ";
        names += choices[i].first;
    }
    return option_error(option, "not " + names, text);
}

// What a program makes of its option areas (its configuration, say), one area after the
// other: the first area at fault stops the rest, and its error is the result.
template <class Config>
Result<Config> apply_areas(std::initializer_list<std::function<Result<void>(Config &)>> areas)
{
    Config config;
    for (const auto &apply : areas)
        if (auto applied = apply(config); !applied)
            return Error{applied.message()};
    return config;
}

// An area for apply_areas: its checks with its texts.
template <class Texts, class Config>
auto area(Result<void> (*apply)(const Texts &, Config &), const Texts &texts)
{
    return [apply, &texts](Config &config) { return apply(texts, config); };
}

} // namespace tobrin::command_line::option_area
