// CLI11's errors in the tools' form, the usage line and --version.
#include "command_line/program_voice.h"

#include "base/option_error.h"

#include <vector>

namespace tobrin::command_line
{

using tobrin::base::option_error_text;

namespace
{

// The subcommand the command line chose, the deepest one; app itself without one.
const CLI::App &chosen_command(const CLI::App &app)
{
    const CLI::App *at = &app;
    for (auto chosen = at->get_subcommands(); !chosen.empty(); chosen = at->get_subcommands())
        at = chosen.front();
    return *at;
}

// "vboard run": the names from the top application down to command.
std::string command_path(const CLI::App &command)
{
    std::string path = command.get_name();
    for (const CLI::App *up = command.get_parent(); up; up = up->get_parent())
        path = up->get_name() + " " + path;
    return path;
}

// "run" for vboard run: the path below the program; empty for the program itself.
std::string subcommand_path(const CLI::App &command)
{
    const std::string path = command_path(command);
    const auto blank = path.find(' ');
    return blank == std::string::npos ? std::string() : path.substr(blank + 1);
}

// "run: " before a sentence about a subcommand's argument; nothing for the program's own.
std::string subcommand_prefix(const CLI::App &command)
{
    const std::string path = subcommand_path(command);
    return path.empty() ? path : path + ": ";
}

std::string joined(const std::vector<std::string> &items, std::string_view between)
{
    std::string text;
    for (const auto &item : items)
        text += (text.empty() ? "" : std::string(between)) + item;
    return text;
}

// The option a CLI11 message starts with ("--trace: 1 required FILE missing"), looked up in
// the chosen command and the ones above it.
const CLI::Option *option_named_at_start(const CLI::App &command, std::string_view what)
{
    const auto colon = what.find(": ");
    if (colon == std::string_view::npos)
        return nullptr;
    const std::string name(what.substr(0, colon));
    for (const CLI::App *at = &command; at; at = at->get_parent())
        if (const CLI::Option *option = at->get_option_no_throw(name))
            return option;
    return nullptr;
}

// An argument nobody took: an unknown option, or one word too many.
std::string extra_text(const CLI::App &app, const std::string &extra)
{
    const CLI::App &command = chosen_command(app);
    const std::string path = command_path(command);
    if (extra.size() > 1 && extra[0] == '-') {
        const std::string option = extra.substr(0, extra.find('='));
        return option + ": no such option of " + path + " (" + path + " --help lists them)";
    }
    return subcommand_prefix(command) + "an argument too many, got " + extra + " (" + path +
           " --help)";
}

// A value that is missing, or more than one where one is taken.
std::string mismatch_text(const CLI::App &app, const CLI::Error &error)
{
    const CLI::Option *option = option_named_at_start(chosen_command(app), error.what());
    if (!option)
        return error.what();
    const std::vector<std::string> &given = option->results();
    if (given.size() > 1)
        return option_error_text(option->get_name(), "given more than once",
                                 joined(given, " and "));
    return option->get_name() + ": needs a value (" + option->get_type_name() + "), got nothing";
}

// A required positional or subcommand that is missing.
std::string required_text(const CLI::App &app, const CLI::Error &error)
{
    const CLI::App &command = chosen_command(app);
    const std::string what = error.what();
    const std::string suffix = " is required";
    if (what.size() > suffix.size() && what.ends_with(suffix)) {
        const std::string name = what.substr(0, what.size() - suffix.size());
        if (const CLI::Option *option = command.get_option_no_throw(name))
            return subcommand_prefix(command) + "needs " + option->get_type_name() +
                   ", got nothing";
    }
    std::vector<std::string> names;
    for (const CLI::App *sub : command.get_subcommands([](const CLI::App *) { return true; }))
        names.push_back(sub->get_name());
    if (!names.empty())
        return subcommand_prefix(command) + "needs a command (" + joined(names, ", ") +
               "), got nothing";
    return what;
}

} // namespace

std::string version_line(std::string_view program)
{
    return std::string(program) + " " + TOBRIN_VERSION;
}

void give_program_voice(CLI::App &app, const std::string &program)
{
    app.name(program);
    app.set_version_flag("--version", version_line(program), "Print the version and exit");
    app.failure_message([](const CLI::App *at, const CLI::Error &error) {
        return at->get_name() + ": " + parse_error_text(*at, error) + "\n";
    });
}

std::string parse_error_text(const CLI::App &app, const CLI::Error &error)
{
    // Words nobody took come first: "vboard --frob" is an unknown option before it is a
    // missing command.
    const std::vector<std::string> extras = app.remaining(true);
    if (dynamic_cast<const CLI::ExtrasError *>(&error) ||
        (!extras.empty() && dynamic_cast<const CLI::RequiredError *>(&error)))
        return extras.empty() ? error.what() : extra_text(app, extras.front());
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error))
        return mismatch_text(app, error);
    if (dynamic_cast<const CLI::RequiredError *>(&error))
        return required_text(app, error);
    return error.what();
}

ParseEnd parse_end(const CLI::App &app, const CLI::ParseError &error)
{
    if (dynamic_cast<const CLI::CallForHelp *>(&error))
        return {0, app.help()};
    if (dynamic_cast<const CLI::CallForAllHelp *>(&error))
        return {0, app.help("", CLI::AppFormatMode::All)};
    if (dynamic_cast<const CLI::CallForVersion *>(&error))
        return {0, std::string(error.what()) + "\n"};
    return {2, app.get_name() + ": " + parse_error_text(app, error) + "\n"};
}

std::string UsageFormatter::make_usage(const CLI::App *app, std::string name) const
{
    auto form = forms_.find(name);
    if (form == forms_.end())
        return CLI::Formatter::make_usage(app, std::move(name));
    return get_label("Usage") + ": " + name + " " + form->second + "\n";
}

} // namespace tobrin::command_line
