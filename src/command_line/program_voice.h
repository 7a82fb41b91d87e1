// The voice of a host tool's command line: its name (never the path it was started by) in
// the usage line, --version, and every error in one form, "PROGRAM: --option: what is wrong,
// got VALUE", CLI11's own errors (an unknown option, a missing value, an option given twice)
// included.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <string_view>

namespace tobrin::command_line
{

// "PROGRAM VERSION", the project's version.
std::string version_line(std::string_view program);

// Names the application after the program (for its usage lines and errors), gives it
// --version and puts CLI11's failure messages in the tools' form. Before any subcommand is
// added, so that they share it.
void give_program_voice(CLI::App &app, const std::string &program);

// The sentence for an error CLI11 found, without the program's name: "--trace: needs a value
// (FILE), got nothing", "--bogus: no such option of vboard run".
std::string parse_error_text(const CLI::App &app, const CLI::Error &error);

// How a command line that ends the program at parsing ends: help or the version on
// standard output (status 0), or the error on standard error (status 2).
struct ParseEnd {
    int status = 0;
    std::string text; // whole lines
};
ParseEnd parse_end(const CLI::App &app, const CLI::ParseError &error);

// The help's usage line with a command's own form after its name, where it has one
// ("vboard run" -> "[OPTIONS] -- PROGRAM [ARGS...]"); CLI11's otherwise.
class UsageFormatter : public CLI::Formatter
{
  public:
    // name: the command as the usage line names it, "vboard run".
    void set_usage(const std::string &name, std::string form) { forms_[name] = std::move(form); }
    std::string make_usage(const CLI::App *app, std::string name) const override;

  private:
    std::map<std::string, std::string> forms_;
};

} // namespace tobrin::command_line
