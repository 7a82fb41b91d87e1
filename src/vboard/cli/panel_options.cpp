// The options of the front panel: its page, and the LCD picture at the end.
#include "media/image_file.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::HostPort;
using tobrin::base::Result;

void add_panel_options(CLI::App &run, PanelSettings &s)
{
    run.add_option("--lcd-png", s.lcd_png, "Write the LCD picture as a PNG at exit")
        ->type_name("FILE");
    run.add_option("--panel", s.panel,
                   "Serve the front panel page on ADDR:PORT (port 0: a free port)")
        ->type_name("ADDR:PORT");
}

Result<std::optional<HostPort>> panel_address(const PanelSettings &s)
{
    if (s.panel.empty())
        return std::optional<HostPort>();
    auto address = tobrin::base::parse_host_port(s.panel);
    if (!address)
        return Error{"--panel: '" + s.panel + "' is not ADDR:PORT"};
    return std::optional<HostPort>(std::move(address).value());
}

Result<void> write_panel_output(const PanelSettings &s, const Board &board)
{
    if (s.lcd_png.empty())
        return {};
    auto r = write_lcd_png(s.lcd_png, board.panel().lcd_bitmap());
    if (!r)
        return Error{"--lcd-png: " + r.message()};
    return {};
}

} // namespace vboard
