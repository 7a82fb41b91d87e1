// Checking the options of `vboard run` and building the board's configuration from them.
#include "run_settings.h"

#include "base/item_list.h"
#include "base/unsigned_number.h"
#include "control_server.h"
#include "media/audio_file.h"
#include "media/image_file.h"
#include "models/frame_source.h"

#include <charconv>
#include <cmath>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::parse_unsigned;
using tobrin::base::Radix;
using tobrin::base::Result;
using tobrin::base::split_items;

namespace
{

// A number 0 to max (at most 255), decimal or 0x hexadecimal.
std::optional<std::uint8_t> parse_byte(std::string_view text, std::uint8_t max = 255)
{
    auto v = parse_unsigned(text, max, Radix::decimal_or_hex);
    if (!v)
        return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

std::optional<std::uint8_t> parse_key_code(std::string_view text)
{
    return parse_byte(text, Panel::kMaxKeyCode);
}

std::string key_code_range()
{
    return "0 to " + std::to_string(Panel::kMaxKeyCode);
}

} // namespace

std::optional<ScheduledKey> parse_key_option(const std::string &text)
{
    std::string_view s = text;
    ScheduledKey key;
    auto colon = s.find(':');
    std::string_view time = s.substr(0, colon);
    if (colon != std::string_view::npos) {
        auto code = parse_key_code(s.substr(colon + 1));
        if (!code)
            return std::nullopt;
        key.code = *code;
    }
    double seconds = 0;
    auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), seconds);
    // At most a day ahead: keeps the microsecond count far from overflow.
    if (time.empty() || ec != std::errc{} || end != time.data() + time.size() ||
        !std::isfinite(seconds) || seconds < 0 || seconds > 86400)
        return std::nullopt;
    key.at = static_cast<BoardTime>(std::llround(seconds * 1e6));
    return key;
}

bool parse_camera_size(const std::string &text, std::uint16_t &width, std::uint16_t &height)
{
    auto x = text.find('x');
    if (x == std::string::npos)
        return false;
    auto w = parse_unsigned(std::string_view(text).substr(0, x), 65535);
    auto h = parse_unsigned(std::string_view(text).substr(x + 1), 65535);
    if (!w || !h)
        return false;
    width = static_cast<std::uint16_t>(*w);
    height = static_cast<std::uint16_t>(*h);
    return true;
}

Result<BoardConfig> board_config_from(const RunSettings &s)
{
    BoardConfig c;
    if (s.clock == "real")
        c.clock = ClockMode::real;
    else if (s.clock == "virtual")
        c.clock = ClockMode::virtual_;
    else
        return Error{"--clock: '" + s.clock + "' is neither real nor virtual"};

    for (const auto &name : s.absent) {
        auto dev = parse_device_name(name);
        if (!dev)
            return Error{"--absent: " + dev.message()};
        c.absent[static_cast<std::size_t>(*dev)] = true;
    }
    for (const auto &text : s.faults) {
        auto parsed = parse_fault_rule(text);
        if (!parsed.rule)
            return Error{"--fault: " + parsed.error};
        c.faults.push_back(*parsed.rule);
    }
    for (const auto &text : s.keys) {
        auto key = parse_key_option(text);
        if (!key)
            return Error{"--key: '" + text + "' is not T[:CODE] (T seconds from 0 to 86400, CODE " +
                         key_code_range() + ")"};
        c.keys.push_back(*key);
    }
    if (!s.key_after_frames.empty()) {
        std::string_view t = s.key_after_frames;
        auto colon = t.find(':');
        auto n = parse_unsigned(t.substr(0, colon));
        KeyAfterFrames k;
        std::optional<std::uint8_t> code = Panel::kDefaultKeyCode;
        if (colon != std::string_view::npos)
            code = parse_key_code(t.substr(colon + 1));
        if (!n || *n == 0 || !code)
            return Error{"--key-after-frames: '" + s.key_after_frames +
                         "' is not N[:CODE] (N at least 1, CODE " + key_code_range() + ")"};
        k.frames = *n;
        k.code = *code;
        c.key_after_frames = k;
    }
    if (!s.dip.empty()) {
        auto v = parse_byte(s.dip);
        if (!v)
            return Error{"--dip: '" + s.dip + "' is not a number from 0 to 255"};
        c.dip = *v;
    }

    if (!s.camera_size.empty()) {
        // WxH, or a list WxH,WxH,...: the sizes of successive starts, the last one staying.
        bool first = true;
        for (std::string_view item : split_items(s.camera_size)) {
            std::uint16_t w = 0, h = 0;
            if (!parse_camera_size(std::string(item), w, h))
                return Error{"--camera-size: '" + s.camera_size +
                             "' is not WxH or a list WxH,WxH,... (each side 0 to 65535)"};
            if (first) {
                c.camera.width = w;
                c.camera.height = h;
                first = false;
            } else {
                c.camera.later_sizes.emplace_back(w, h);
            }
        }
    }
    if (!s.camera_status.empty()) {
        for (std::string_view item : split_items(s.camera_status)) {
            auto v = parse_byte(item);
            if (!v)
                return Error{"--camera-status: '" + s.camera_status +
                             "' is not a list of numbers 0 to 255 (such as 1,1,2)"};
            c.camera.statuses.push_back(*v);
        }
    }
    if (s.camera_fps) {
        if (!std::isfinite(*s.camera_fps) || *s.camera_fps < 0)
            return Error{"--camera-fps: " + std::to_string(*s.camera_fps) +
                         " is not a frame rate of 0 or more"};
        c.camera.fps = *s.camera_fps;
    }
    if (s.read_chunk) {
        if (*s.read_chunk == 0)
            return Error{"--read-chunk: 0 bytes; give at least 1"};
        c.camera.read_chunk = *s.read_chunk;
    }
    if (!s.camera_source.empty()) {
        const std::string &src = s.camera_source;
        if (src.find('/') != std::string::npos || src.find('.') != std::string::npos) {
            auto image = load_grey_image(src);
            if (!image)
                return Error{"--camera-source: " + image.message()};
            c.camera.source = image_frame_source(std::move(image).value());
        } else {
            auto pattern = pattern_frame_source(src);
            if (!pattern) {
                std::string names;
                for (const auto &p : frame_patterns())
                    names += (names.empty() ? "" : ", ") + std::string(p.name);
                return Error{"--camera-source: unknown pattern '" + src + "' (" + names +
                             ", or an image file)"};
            }
            c.camera.source = *pattern;
        }
        c.camera.source_name = src;
    }
    // Frame hashes are for the trace alone.
    c.camera.hash_frames = !s.trace.empty();
    std::string why = Camera::validate(c.camera);
    if (!why.empty())
        return Error{"camera: " + why};

    if (!s.codec_in.empty()) {
        auto sound = read_wav_mono(s.codec_in, c.codec.sample_rate);
        if (!sound)
            return Error{"--codec-in: " + sound.message()};
        c.codec.input = std::move(sound).value();
    }
    why = Codec::validate(c.codec);
    if (!why.empty())
        return Error{"codec: " + why};
    if (s.command.empty())
        return Error{"no PROGRAM given (vboard run [OPTIONS] -- PROGRAM [ARGS...])"};
    return c;
}

} // namespace vboard
