// The options of the frames asked for: their sizes, the start message's bytes, how many,
// and how long each may take.
#include "base/item_list.h"
#include "base/real_number.h"
#include "option_areas.h"
#include "tobrin/camera.h"

#include <CLI/CLI.hpp>

namespace pcapp
{

namespace
{

// Reads the options that shape the capture requests and checks them before a run begins.
// add_request_options binds each option to a text, and apply_request turns the texts into Options,
// stopping at the first one that is wrong. Sizes and frame count are read before the rule that
// joins them is tested, so that order has to stay.
constexpr double MAX_TIMEOUT_S = 3600.0;

// One byte of the start message.
Result<uint8_t> parse_message_byte(const char *option, const std::string &text)
{
    // The bound of 255 is what makes the narrowing cast below lossless.
    auto v = parse_unsigned(text, 255);
    if (!v)
        return option_error(option, "not a number from 0 to 255", text);
    return static_cast<uint8_t>(*v);
}

} // namespace

Result<std::vector<FrameSize>> parse_sizes(const std::string &text)
{
    std::vector<FrameSize> sizes;
    for (std::string_view item : tobrin::base::split_items(text)) {
        // An item without an "x" leaves both numbers empty and so ends in the same error as a bad
        // number or a zero side.
        auto x = item.find('x');
        auto w =
            x == std::string_view::npos ? std::nullopt : parse_unsigned(item.substr(0, x), 65535);
        auto h =
            x == std::string_view::npos ? std::nullopt : parse_unsigned(item.substr(x + 1), 65535);
        if (!w || !h || *w == 0 || *h == 0)
            return option_error("--size",
                                in_quotes(item) + " is not WIDTHxHEIGHT (1 to 65535 each)", text);
        FrameSize size{static_cast<uint16_t>(*w), static_cast<uint16_t>(*h)};
        // bytes() counts one byte per pixel, so 320x240 needs 76800. Two sides of at most 65535
        // multiply to 4294836225, which still fits its 32 bits, so the comparison never sees a
        // wrapped value.
        if (size.bytes() > CCM_MAX_FRAME_SIZE)
            return option_error("--size",
                                in_quotes(item) + " is " + std::to_string(size.bytes()) +
                                    " bytes, more than the board's " +
                                    std::to_string(CCM_MAX_FRAME_SIZE) + "-byte frame buffer",
                                text);
        sizes.push_back(size);
    }
    return sizes;
}

void add_request_options(CLI::App &app, RequestTexts &t)
{
    add_area_options(app, {{"--size", "WxH[,WxH...]", &t.size,
                            "WxH of the frames the start message asks for; a comma-separated "
                            "list sends one start message per size in turn (needs --frames)"},
                           {"--option", "N", &t.option, "byte 1 of the start message (0 to 255)"},
                           {"--setting", "N", &t.setting, "byte 6 of the start message (0 to 255)"},
                           {"--frames", "N", &t.frames,
                            "frames to request at each size, then stop; without it, stream "
                            "until interrupted"},
                           {"--timeout", "SECONDS", &t.timeout, "seconds a frame may take"}});
}

Result<void> apply_request(const RequestTexts &t, Options &o)
{
    if (auto sizes = parse_sizes(t.size).into(o.sizes); !sizes)
        return sizes;
    if (auto option = parse_message_byte("--option", t.option).into(o.option); !option)
        return option;
    if (auto setting = parse_message_byte("--setting", t.setting).into(o.setting); !setting)
        return setting;
    // Without --frames the optional stays empty, which means streaming until interrupted; a count
    // of 0 is refused rather than taken to mean that.
    if (!t.frames.empty()) {
        auto frames = parse_unsigned(t.frames);
        if (!frames || *frames == 0)
            return option_error("--frames", "not a number of at least 1", t.frames);
        o.frames = *frames;
    }
    // An endless stream at the first size would never reach the second, so a list needs a count. A
    // single size may go without one.
    if (o.sizes.size() > 1 && !o.frames)
        return option_error("--size", "a list of sizes needs --frames, the count for each size",
                            t.size);
    auto timeout = tobrin::base::parse_decimal(t.timeout);
    // Zero is refused as well, so a frame is always given some time to arrive.
    if (!timeout || *timeout <= 0 || *timeout > MAX_TIMEOUT_S)
        return option_error("--timeout", "not a plain decimal of seconds above 0 and at most 3600",
                            t.timeout);
    o.timeout_s = *timeout;
    return {};
}

} // namespace pcapp
