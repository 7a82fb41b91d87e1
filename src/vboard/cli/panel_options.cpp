// The options of the front panel: its page, the LCD's pictures as the program draws them,
// and the LCD picture at the end.
#include "media/image_file.h"
#include "media/lcd_frames.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace vboard
{

using tobrin::base::HostPort;

void add_panel_options(CLI::App &run, PanelSettings &s)
{
    add_area_options(
        run, {{"--lcd-png", "FILE", &s.lcd_png,
               "Write the LCD picture as it is when the program ends, as a PNG"},
              {"--lcd-frames", "DIR", &s.lcd_frames,
               "Write the pictures the program draws on the LCD, one file each time the picture "
               "changes, as DIR/lcd-000001.png, lcd-000002.png, ..., and DIR/index.jsonl: "
               "which draws each file stands for (DIR made if missing)"},
              {"--panel", "[ADDR:]PORT", &s.panel,
               "Serve the front panel page on ADDR:PORT, or on PORT of 127.0.0.1 (localhost: "
               "127.0.0.1; port 0: a free port), with the program's console beside the terminal"}});
}

Result<void> apply_panel(const PanelSettings &s, BoardConfig &c)
{
    if (s.lcd_frames.empty())
        return {};
    auto frames = LcdFrames::open(s.lcd_frames);
    if (!frames)
        return option_error("--lcd-frames",
                            tobrin::base::without_prefix(frames.message(), s.lcd_frames),
                            s.lcd_frames);
    // The board's configuration is copied as a whole: the series is shared, not copied.
    auto series = std::make_shared<LcdFrames>(std::move(frames).value());
    c.on_lcd_drawn = [series](const Panel::Bitmap &bitmap, BoardTime us) {
        series->write(bitmap, us);
    };
    return {};
}

Result<std::optional<HostPort>> panel_address(const PanelSettings &s)
{
    if (s.panel.empty())
        return std::optional<HostPort>();
    auto address = tobrin::base::parse_page_address(s.panel);
    if (!address)
        return option_error("--panel", address.message(), s.panel);
    return std::optional<HostPort>(std::move(address).value());
}

Result<void> check_panel_output(const PanelSettings &s)
{
    return check_output_file("--lcd-png", s.lcd_png);
}

// Runs after board.finish() in run_board; an error here is printed, but the exit status stays the
// program's.
Result<void> write_panel_output(const PanelSettings &s, const Board &board)
{
    if (s.lcd_png.empty())
        return {};
    auto r = write_lcd_png(s.lcd_png, board.panel().lcd_bitmap());
    if (!r)
        return option_error("--lcd-png", tobrin::base::without_prefix(r.message(), s.lcd_png),
                            s.lcd_png);
    return {};
}

} // namespace vboard
