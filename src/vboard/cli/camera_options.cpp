// The options of the camera: frame sizes, status values, frame rate, the picture source and
// the size of the pieces a read hands out.
#include "base/item_list.h"
#include "base/unsigned_number.h"
#include "media/image_file.h"
#include "models/frame_source.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <cmath>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::parse_unsigned;
using tobrin::base::Result;
using tobrin::base::split_items;

namespace
{

// "WxH", each side 0 to 65535.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_camera_size(std::string_view text)
{
    auto x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    auto w = parse_unsigned(text.substr(0, x), 65535);
    auto h = parse_unsigned(text.substr(x + 1), 65535);
    if (!w || !h)
        return std::nullopt;
    return std::pair{static_cast<std::uint16_t>(*w), static_cast<std::uint16_t>(*h)};
}

// WxH, or a list WxH,WxH,...: the sizes of successive starts, the last one staying.
Result<void> apply_sizes(const std::string &text, CameraConfig &camera)
{
    bool first = true;
    for (std::string_view item : split_items(text)) {
        auto size = parse_camera_size(item);
        if (!size)
            return Error{"--camera-size: '" + text +
                         "' is not WxH or a list WxH,WxH,... (each side 0 to 65535)"};
        if (first) {
            std::tie(camera.width, camera.height) = *size;
            first = false;
        } else {
            camera.later_sizes.push_back(*size);
        }
    }
    return {};
}

Result<void> apply_statuses(const std::string &text, CameraConfig &camera)
{
    for (std::string_view item : split_items(text)) {
        auto v = parse_unsigned(item, 255, tobrin::base::Radix::decimal_or_hex);
        if (!v)
            return Error{"--camera-status: '" + text +
                         "' is not a list of numbers 0 to 255 (such as 1,1,2)"};
        camera.statuses.push_back(static_cast<std::uint8_t>(*v));
    }
    return {};
}

std::string pattern_names()
{
    std::string names;
    for (const auto &p : frame_patterns())
        names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

// A name with a '/' or a '.' in it is an image file, any other a built-in pattern.
Result<void> apply_source(const std::string &src, CameraConfig &camera)
{
    if (src.find('/') != std::string::npos || src.find('.') != std::string::npos) {
        auto image = load_grey_image(src);
        if (!image)
            return Error{"--camera-source: " + image.message()};
        camera.source = image_frame_source(std::move(image).value());
    } else {
        auto pattern = pattern_frame_source(src);
        if (!pattern)
            return Error{"--camera-source: unknown pattern '" + src + "' (" + pattern_names() +
                         ", or an image file)"};
        camera.source = *pattern;
    }
    return {};
}

} // namespace

void add_camera_options(CLI::App &run, CameraSettings &s)
{
    run.add_option("--camera-size", s.size,
                   "The frame size CCM_START reports (default 320x240); a list WxH,WxH,... "
                   "gives the sizes of successive starts, the last one staying")
        ->type_name("WxH[,WxH...]");
    run.add_option(
           "--camera-status", s.status,
           "Status values CCM_GET_STATUS gives in turn, cycling; each 2 makes a frame ready")
        ->type_name("LIST");
    run.add_option_function<double>(
           "--camera-fps", [&s](const double &fps) { s.fps = fps; },
           "Frames a second of board time (default 30); 0: a new frame at every status request "
           "after the last was read")
        ->type_name("F");
    run.add_option("--camera-source", s.source, "A built-in pattern (below) or an image file")
        ->type_name("NAME|FILE");
    run.add_option_function<std::size_t>(
           "--read-chunk", [&s](const std::size_t &chunk) { s.read_chunk = chunk; },
           "The most bytes one camera read hands out")
        ->type_name("N");
}

Result<void> apply_camera(const CameraSettings &s, BoardConfig &c)
{
    if (!s.size.empty())
        if (auto r = apply_sizes(s.size, c.camera); !r)
            return r;
    if (!s.status.empty())
        if (auto r = apply_statuses(s.status, c.camera); !r)
            return r;
    if (s.fps) {
        if (!std::isfinite(*s.fps) || *s.fps < 0)
            return Error{"--camera-fps: " + std::to_string(*s.fps) +
                         " is not a frame rate of 0 or more"};
        c.camera.fps = *s.fps;
    }
    if (s.read_chunk) {
        if (*s.read_chunk == 0)
            return Error{"--read-chunk: 0 bytes; give at least 1"};
        c.camera.read_chunk = *s.read_chunk;
    }
    if (!s.source.empty())
        if (auto r = apply_source(s.source, c.camera); !r)
            return r;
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
