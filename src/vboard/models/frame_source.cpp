// Built-in camera test patterns and still-image frames.
#include "models/frame_source.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

namespace vboard
{

namespace
{

using Frame = std::span<std::uint8_t>;

// Draws grey camera frames, one byte a pixel at y * w + x, from painter functions or a still
// image. The patterns() table ties each name to its painter; pattern_frame_source() looks a name
// up there and wraps the painter in a FrameSource. Moving patterns are painted afresh from the
// frame number, while still patterns and images keep their last drawn size in shared state, which
// copies of the same FrameSource use together.
void ramp(Frame f, std::uint32_t w, std::uint32_t h, std::uint64_t)
{
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Dividing by w - 1 makes the last column exactly 255: a width of 5 gives 0, 63, 127,
            // 191, 255. A single column would divide by zero, so it is black.
            f[std::size_t{y} * w + x] =
                static_cast<std::uint8_t>(w > 1 ? std::uint64_t{x} * 255 / (w - 1) : 0);
        }
    }
}

void bars(Frame f, std::uint32_t w, std::uint32_t h, std::uint64_t)
{
    // Eight vertical bars from white to black.
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // x is below w, so bar runs from 0 to 7. At width 320 each bar is 40 pixels: x = 40
            // gives bar 1 and grey 255 - 36 = 219, and bar 7 gives 0.
            const std::uint64_t bar = std::uint64_t{x} * 8 / w;
            f[std::size_t{y} * w + x] = static_cast<std::uint8_t>(255 - bar * 255 / 7);
        }
    }
}

void checker(Frame f, std::uint32_t w, std::uint32_t h, std::uint64_t)
{
    constexpr std::uint32_t SQUARE = 16;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // The parity of the square's column plus row alternates the colours: the top left
            // square is black, its right and lower neighbours are white.
            f[std::size_t{y} * w + x] = ((x / SQUARE + y / SQUARE) % 2) ? 255 : 0;
        }
    }
}

void moving(Frame f, std::uint32_t w, std::uint32_t h, std::uint64_t k)
{
    // A bright square on a dark ground, moving right and down by 4 pixels a frame, coming
    // back in on the other side. Each row of the square is at most two runs of bytes.
    std::fill(f.begin(), f.end(), std::uint8_t{16});
    // The remainders below would divide by zero for an empty frame.
    if (w == 0 || h == 0) {
        return;
    }
    const std::uint32_t side = std::max<std::uint32_t>(1, std::min(w, h) / 4);
    const auto x0 = static_cast<std::uint32_t>((k * 4) % w);
    const std::uint32_t y0 = static_cast<std::uint32_t>((k * 4) % h);
    // Splits a row at the right edge. At 320 x 240 and k = 75, side is 60 and x0 is 300, so 20
    // bytes go at the end of the row and the other 40 at its start. As side never exceeds w or h,
    // one wrap each way is enough.
    const std::uint32_t first_run = std::min(side, w - x0);
    std::uint32_t y = y0;
    for (std::uint32_t dy = 0; dy < side; ++dy) {
        std::uint8_t *row = f.data() + std::size_t{y} * w;
        std::fill_n(row + x0, first_run, std::uint8_t{240});
        std::fill_n(row, side - first_run, std::uint8_t{240});
        if (++y == h) {
            y = 0;
        }
    }
}

// 5 x 7 dot digits, one row a byte, bit 4 the leftmost dot.
constexpr std::array<std::array<std::uint8_t, 7>, 10> DIGIT_FONT = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

void counter(Frame f, std::uint32_t w, std::uint32_t h, std::uint64_t k)
{
    // The frame number in white digits on black, as large as fits, centred.
    std::fill(f.begin(), f.end(), std::uint8_t{0});
    const std::string text = std::to_string(k);
    const std::uint64_t cell_w = 6 * text.size(); // 5 dots and a gap per digit
    const std::uint64_t cell_h = 8;
    // At 320 x 240 the number 42 needs 12 x 8 dots, so scale is min(26, 30) = 26, and the 312 x
    // 208 block starts at left 4, top 16. The minimum of 1 still draws a number too long for the
    // frame.
    const std::uint64_t scale = std::max<std::uint64_t>(1, std::min(w / cell_w, h / cell_h));
    const std::uint64_t text_w = cell_w * scale;
    const std::uint64_t text_h = cell_h * scale;
    // Signed, because text wider than the frame gives a negative start.
    const std::int64_t left =
        (static_cast<std::int64_t>(w) - static_cast<std::int64_t>(text_w)) / 2;
    const std::int64_t top = (static_cast<std::int64_t>(h) - static_cast<std::int64_t>(text_h)) / 2;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto &glyph = DIGIT_FONT[static_cast<std::size_t>(text[i] - '0')];
        for (std::uint64_t gy = 0; gy < 7; ++gy) {
            for (std::uint64_t gx = 0; gx < 5; ++gx) {
                // The mask moves from bit 4 rightwards: a row of 0x0E sets the dots at gx 1, 2 and
                // 3.
                if (!(glyph[gy] & (0x10 >> gx))) {
                    continue;
                }
                for (std::uint64_t sy = 0; sy < scale; ++sy) {
                    for (std::uint64_t sx = 0; sx < scale; ++sx) {
                        const std::int64_t x =
                            left + static_cast<std::int64_t>((i * 6 + gx) * scale + sx);
                        // A cell is 8 dots high but a digit only 7; scale / 2 puts about half of
                        // the spare row above it.
                        const std::int64_t y =
                            top + static_cast<std::int64_t>(gy * scale + scale / 2 + sy);
                        // Clips text that overhangs a small frame; without this, writes would land
                        // outside the buffer or in a neighbouring row.
                        if (x >= 0 && y >= 0 && x < static_cast<std::int64_t>(w) &&
                            y < static_cast<std::int64_t>(h)) {
                            f[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = 255;
                        }
                    }
                }
            }
        }
    }
}

// still may be true only for a painter that ignores the frame number, since a still picture is
// reused for every k.
struct Pattern {
    FramePatternInfo info;
    void (*render)(Frame, std::uint32_t, std::uint32_t, std::uint64_t);
    bool still; // the same picture in every frame
};

const std::array<Pattern, 5> &patterns()
{
    static const std::array<Pattern, 5> table = {{
        {{"ramp", "grey ramp from black on the left to white on the right"}, ramp, true},
        {{"bars", "eight vertical bars from white to black"}, bars, true},
        {{"checker", "black and white squares of 16 pixels"}, checker, true},
        {{"moving", "a bright square moving 4 pixels a frame over a dark ground"}, moving, false},
        {{"counter", "the frame number in large white digits on black"}, counter, false},
    }};
    return table;
}

} // namespace

const std::vector<FramePatternInfo> &frame_patterns()
{
    // Built once from the same table the lookup uses, so the listed names and the accepted names
    // agree.
    static const std::vector<FramePatternInfo> infos = [] {
        std::vector<FramePatternInfo> v;
        for (const Pattern &p : patterns()) {
            v.push_back(p.info);
        }
        return v;
    }();
    return infos;
}

std::optional<FrameSource> pattern_frame_source(std::string_view name)
{
    for (const Pattern &p : patterns()) {
        if (p.info.name != name) {
            continue;
        }
        if (!p.still) {
            return FrameSource(p.render);
        }
        // A still picture is drawn once per frame size, not for every frame.
        auto drawn = std::make_shared<std::pair<std::uint64_t, std::vector<std::uint8_t>>>(
            ~std::uint64_t{0}, std::vector<std::uint8_t>{});
        auto render = p.render;
        return FrameSource(
            [drawn, render](Frame f, std::uint32_t w, std::uint32_t h, std::uint64_t k) {
                // Width fills the high half and height the low half, so 320 x 240 and 240 x 320
                // get different keys. The starting key of all ones matches no ordinary size, which
                // forces the first drawing.
                const std::uint64_t size_key = (std::uint64_t{w} << 32) | h;
                if (drawn->first != size_key) {
                    drawn->second.assign(f.size(), 0);
                    render(drawn->second, w, h, k);
                    drawn->first = size_key;
                }
                std::copy(drawn->second.begin(), drawn->second.end(), f.begin());
            });
    }
    return std::nullopt;
}

// The original is kept beside the fitted copy, so a change of frame size scales from the full
// picture and not from an already scaled one.
FrameSource image_frame_source(GreyImage image)
{
    // The image is fitted again only when the camera's frame size changes.
    auto original = std::make_shared<const GreyImage>(std::move(image));
    auto fitted = std::make_shared<GreyImage>();
    return FrameSource(
        [original, fitted](Frame f, std::uint32_t w, std::uint32_t h, std::uint64_t) {
            if (fitted->width != w || fitted->height != h || fitted->pixels.size() != f.size()) {
                *fitted = fit_grey_image(*original, w, h);
            }
            // Copies only what both buffers hold; if the fitted image is shorter than the frame,
            // the rest is filled with black.
            const std::size_t n = std::min(f.size(), fitted->pixels.size());
            std::copy_n(fitted->pixels.begin(), n, f.begin());
            std::fill(f.begin() + static_cast<std::ptrdiff_t>(n), f.end(), std::uint8_t{0});
        });
}

std::vector<std::uint8_t> FrameSource::operator()(std::uint32_t width, std::uint32_t height,
                                                  std::uint64_t k) const
{
    // Widening before the multiplication keeps the byte count from overflowing 32 bits. The source
    // must hold a renderer: calling a default-constructed one throws std::bad_function_call.
    std::vector<std::uint8_t> frame(std::size_t{width} * height);
    render(frame, width, height, k);
    return frame;
}

} // namespace vboard
