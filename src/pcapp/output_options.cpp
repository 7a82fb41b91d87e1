// The options of what a run leaves and shows: saved frames, the report, the live view and
// whether it outlasts the run.
#include "base/host_port.h"
#include "option_areas.h"

#include <CLI/CLI.hpp>

namespace pcapp
{

namespace
{

// Binds the output options to text fields and later turns those texts into Options.
// add_output_options only registers where each raw text goes; apply_output runs on the filled
// OutputTexts and returns at its first error, so Options can be left partly filled when it fails.
// The table below gives the format words accepted by --format and the enum value each one stands
// for.
constexpr std::pair<std::string_view, ImageFormat> FORMATS[] = {{"pgm", ImageFormat::pgm},
                                                                {"png", ImageFormat::png}};

} // namespace

void add_output_options(CLI::App &app, OutputTexts &t)
{
    add_area_options(app, {{"--out", "DIR", &t.out, "save every frame under this folder"},
                           {"--format", "pgm|png", &t.format, "pgm or png"},
                           {"--report", "FILE", &t.report, "write a JSON report to this file"},
                           {"--view", "[ADDR:]PORT", &t.view,
                            "ADDR:PORT to serve the live view page on, or PORT alone for "
                            "127.0.0.1 (localhost: 127.0.0.1); port 0 picks a free port"},
                           {"--linger", &t.linger,
                            "after the run, keep serving the --view page as the run left it, "
                            "until SIGINT (Ctrl-C) or SIGTERM; the exit status is still the "
                            "run's"}});
}

Result<void> apply_output(const OutputTexts &t, Options &o)
{
    o.out_dir = t.out;
    if (auto format = option_choice("--format", t.format, FORMATS).into(o.format); !format)
        return format;
    o.report_file = t.report;
    if (!t.view.empty()) {
        auto address = tobrin::base::parse_page_address(t.view);
        if (!address)
            return option_error("--view", address.message(), t.view);
        // Set only when --view was given; otherwise the address keeps its default, and the empty
        // o.view is what tells that there is no page.
        o.view_address = std::move(address).value();
    }
    o.view = t.view;
    if (t.linger && t.view.empty())
        return option_error("--linger",
                            "needs --view (it keeps the view's page serving after the run)",
                            "no --view");
    o.linger = t.linger;
    return {};
}

} // namespace pcapp
