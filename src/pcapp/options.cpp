// Command-line parsing for pcapp with CLI11: the areas' options, listed in the help in the
// order of a run (where to listen, what to ask for, where frames go, how they are judged).
#include "options.h"

#include "command_line/program_voice.h"
#include "option_areas.h"
#include "run_report.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

namespace pcapp
{

using tobrin::base::Result;

namespace
{

// Lists the options in a given order, whichever area added them first.
class OrderedHelp : public CLI::Formatter
{
  public:
    explicit OrderedHelp(std::vector<std::string> order) : order_(std::move(order)) {}

    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option *> opts) const override
    {
        std::stable_sort(opts.begin(), opts.end(),
                         [this](const auto *a, const auto *b) { return rank(a) < rank(b); });
        return CLI::Formatter::make_group(std::move(group), is_positional, std::move(opts));
    }

  private:
    // Options not in the list (--help) come first.
    std::ptrdiff_t rank(const CLI::Option *option) const
    {
        auto at = std::find(order_.begin(), order_.end(), option->get_name());
        return at == order_.end() ? -1 : at - order_.begin();
    }

    std::vector<std::string> order_;
};

struct OptionTexts {
    ServeTexts serve;
    RequestTexts request;
    OutputTexts output;
    CheckTexts checks;
};

void add_options(CLI::App &app, OptionTexts &t)
{
    // The help shows what each option is when not given (nothing where that is none).
    app.option_defaults()->always_capture_default();
    add_serve_options(app, t.serve);
    add_request_options(app, t.request);
    add_output_options(app, t.output);
    add_check_options(app, t.checks);
    app.formatter(std::make_shared<OrderedHelp>(std::vector<std::string>{
        "--listen", "--size", "--option", "--setting", "--frames", "--boards", "--wait", "--out",
        "--format", "--timeout", "--report", "--checks", "--black-level", "--min-contrast",
        "--threads", "--view", "--linger"}));
}

// The options, area by area, up to the first at fault.
Result<Options> options_from(const OptionTexts &t)
{
    return apply_areas<Options>({area(apply_serve, t.serve), area(apply_request, t.request),
                                 area(apply_output, t.output), area(apply_checks, t.checks)});
}

} // namespace

std::string in_quotes(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

bool is_option(const std::string &name)
{
    CLI::App app;
    app.set_help_flag(); // a run's options only
    OptionTexts texts;
    add_options(app, texts);
    return !name.empty() && app.get_option_no_throw("--" + name) != nullptr;
}

ParseOutcome parse_options(const std::vector<std::string> &args)
{
    CLI::App app{"pcapp: the PC App. Serves boards that connect over TCP: starts their camera, "
                 "requests frames one at a time, checks and saves them, and reports."};
    tobrin::command_line::give_program_voice(app, "pcapp");
    OptionTexts texts;
    add_options(app, texts);

    ParseOutcome outcome;
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        const auto end = tobrin::command_line::parse_end(app, e);
        outcome.exit_status = end.status == 0 ? 0 : EXIT_USAGE;
        outcome.message = end.text;
        return outcome;
    }
    auto options = options_from(texts);
    if (!options) {
        outcome.exit_status = EXIT_USAGE;
        outcome.message = "pcapp: " + options.message();
        return outcome;
    }
    outcome.options = std::move(options).value();
    return outcome;
}

} // namespace pcapp
