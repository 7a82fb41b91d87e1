// The options of the camera: frame sizes, status values, frame rate, the picture source and
// the size of the pieces a read hands out.
#include "base/item_list.h"
#include "base/real_number.h"
#include "media/image_file.h"
#include "models/frame_source.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <limits>
#include <string>
#include <utility>

namespace vboard
{

using tobrin::base::split_items;

namespace
{

// "WxH", each side 0 to 65535.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_camera_size(std::string_view text)
{
    // The first x parts the sides: 320x240 gives 320 and 240. A capital X is not accepted.
    auto x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    auto w = parse_unsigned(text.substr(0, x), 65535);
    auto h = parse_unsigned(text.substr(x + 1), 65535);
    if (!w || !h)
        return std::nullopt;
    // The casts lose nothing, since both values were parsed with 65535 as their limit.
    return std::pair{static_cast<std::uint16_t>(*w), static_cast<std::uint16_t>(*h)};
}

// WxH, or a list WxH,WxH,...: the sizes of successive starts, the last one staying.
Result<void> apply_sizes(const std::string &text, CameraConfig &camera)
{
    bool first = true;
    // The first size goes to width and height, the rest to later_sizes in their order:
    // 320x240,640x480 starts at 320x240 and queues 640x480. A bad item refuses the whole text,
    // though sizes before it are already stored, so camera must not be used after an error.
    for (std::string_view item : split_items(text)) {
        auto size = parse_camera_size(item);
        if (!size)
            return option_error("--camera-size",
                                "not WxH or a list WxH,WxH,... (each side 0 to 65535)", text);
        if (first) {
            std::tie(camera.width, camera.height) = *size;
            first = false;
        } else {
            camera.later_sizes.push_back(*size);
        }
    }
    // Each size must fit the camera model's frame buffer.
    if (std::string why = Camera::validate(camera); !why.empty())
        return option_error("--camera-size", why, text);
    return {};
}

Result<void> apply_statuses(const std::string &text, CameraConfig &camera)
{
    for (std::string_view item : split_items(text)) {
        // Items may be decimal or hexadecimal, and their order is kept, repeats included, because
        // the values are given out in turn. The limit of 255 makes the cast to a byte exact.
        auto v = parse_unsigned(item, 255, tobrin::base::Radix::decimal_or_hex);
        if (!v)
            return option_error("--camera-status", "not a list of numbers 0 to 255 (such as 1,1,2)",
                                text);
        camera.statuses.push_back(static_cast<std::uint8_t>(*v));
    }
    return {};
}

std::string pattern_names()
{
    std::string names;
    // The separator goes in front of every name but the first, so the list neither starts nor ends
    // with a comma.
    for (const auto &p : frame_patterns())
        names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

// A name with a '/' or a '.' in it is an image file, any other a built-in pattern.
Result<void> apply_source(const std::string &src, CameraConfig &camera)
{
    // An image in the current directory whose name has no dot must be written with a path, such as
    // ./frame, or it is looked up as a pattern.
    if (src.find('/') != std::string::npos || src.find('.') != std::string::npos) {
        auto image = load_grey_image(src);
        if (!image)
            return option_error("--camera-source",
                                tobrin::base::without_prefix(image.message(), src), src);
        camera.source = image_frame_source(std::move(image).value());
    } else {
        auto pattern = pattern_frame_source(src);
        if (!pattern)
            return option_error("--camera-source",
                                "not a pattern (" + pattern_names() + ") or an image file", src);
        camera.source = *pattern;
    }
    return {};
}

// Frames a second: 0, or a plain decimal in the camera model's range.
Result<void> apply_fps(const std::string &text, CameraConfig &camera)
{
    // One sentence serves both failures, text that is no decimal and a number out of range.
    const char *range = "not 0 or a plain decimal from 0.01 to 1000 (frames a second)";
    auto fps = tobrin::base::parse_decimal(text);
    if (!fps)
        return option_error("--camera-fps", range, text);
    // The rate is tried in a config that is otherwise at its defaults, so that a fault in another
    // camera setting is not blamed on --camera-fps. The real config changes only once the rate has
    // passed.
    CameraConfig rate_only;
    rate_only.fps = *fps;
    if (!Camera::validate(rate_only).empty())
        return option_error("--camera-fps", range, text);
    camera.fps = *fps;
    return {};
}

Result<void> apply_read_chunk(const std::string &text, CameraConfig &camera)
{
    auto chunk = parse_unsigned(text, std::numeric_limits<std::size_t>::max());
    // 0 is refused because a read that may hand out no bytes would never deliver a frame. The
    // upper limit is that of size_t, so the cast below is exact.
    if (!chunk || *chunk == 0)
        return option_error("--read-chunk", "not a number of bytes of at least 1", text);
    camera.read_chunk = static_cast<std::size_t>(*chunk);
    return {};
}

} // namespace

void add_camera_options(CLI::App &run, CameraSettings &s)
{
    // Only texts are collected here, through pointers into s, so s must outlive the parsing of
    // run. Their meaning is checked later, in apply_camera.
    add_area_options(
        run,
        {{"--camera-size", "WxH[,WxH...]", &s.size,
          "The frame size CCM_START reports (default 320x240); a list WxH,WxH,... gives the "
          "sizes of successive starts, the last one staying"},
         {"--camera-status", "LIST", &s.status,
          "Status values CCM_GET_STATUS gives in turn, cycling; each 2 makes a frame ready"},
         {"--camera-fps", "FPS", &s.fps,
          "Frames a second of board time, 0.01 to 1000 (default 30); 0: a new frame at "
          "every status request after the last was read"},
         {"--camera-source", "NAME|FILE", &s.source, "A built-in pattern (below) or an image file"},
         {"--read-chunk", "BYTES", &s.read_chunk, "The most bytes one camera read hands out"}});
}

Result<void> apply_camera(const CameraSettings &s, BoardConfig &c)
{
    // Each option given, in this order, up to the first at fault.
    using Apply = Result<void> (*)(const std::string &, CameraConfig &);
    // The order matters: apply_sizes validates the whole camera config, so it runs before the
    // other options have changed it. The source comes last, so an image file is loaded only after
    // the other texts have passed.
    const std::pair<const std::string *, Apply> options[] = {
        {&s.size, apply_sizes},    {&s.status, apply_statuses},
        {&s.fps, apply_fps},       {&s.read_chunk, apply_read_chunk},
        {&s.source, apply_source},
    };
    for (const auto &[text, apply] : options)
        if (!text->empty())
            if (auto r = apply(*text, c.camera); !r)
                return r;
    // The finished config is checked once more, even when no option was given, since values that
    // pass one by one need not fit together. The message names the camera, as no single option can
    // be blamed.
    std::string why = Camera::validate(c.camera);
    if (!why.empty())
        return Error{"camera: " + why};
    return {};
}

std::string camera_patterns_help()
{
    std::string s = "Camera patterns (--camera-source NAME):\n";
    for (const auto &p : frame_patterns())
        s += "  " + std::string(p.name) +
             std::string(p.name.size() < 10 ? 10 - p.name.size() : 1, ' ') +
             std::string(p.description) + "\n";
    s += "A --camera-source with a '/' or a '.' in it is an image file (PGM, PNG).\n";
    return s;
}

} // namespace vboard
