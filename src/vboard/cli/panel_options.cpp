// The options of the front panel: its page, the LCD's pictures as the program draws them,
// and the LCD picture at the end.
#include "media/image_file.h"
#include "media/lcd_frames.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::HostPort;
using tobrin::base::Result;

void add_panel_options(CLI::App &run, PanelSettings &s)
{
    run.add_option("--lcd-png", s.lcd_png,
                   "Write the LCD picture as it is when the program ends, as a PNG")
        ->type_name("FILE");
    run.add_option("--lcd-frames", s.lcd_frames,
                   "Write every picture the program draws on the LCD, as DIR/lcd-000001.png, "
                   "lcd-000002.png, ... (DIR made if missing)")
        ->type_name("DIR");
    run.add_option("--panel", s.panel,
                   "Serve the front panel page on ADDR:PORT (port 0: a free port)")
        ->type_name("ADDR:PORT");
}

Result<void> apply_panel(const PanelSettings &s, BoardConfig &c)
{
    if (s.lcd_frames.empty())
        return {};
    auto frames = LcdFrames::open(s.lcd_frames);
    if (!frames)
        return Error{"--lcd-frames: " + frames.message()};
    // The board's configuration is copied as a whole: the series is shared, not copied.
    auto series = std::make_shared<LcdFrames>(std::move(frames).value());
    c.on_lcd_drawn = [series](const Panel::Bitmap &bitmap) { series->write(bitmap); };
    return {};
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
