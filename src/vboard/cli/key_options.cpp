// The options of scheduled keys and the DIP switches.
#include "base/real_number.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <cmath>

namespace vboard
{

using tobrin::base::Radix;

namespace
{

std::optional<std::uint8_t> parse_key_code(std::string_view text)
{
    auto v = parse_unsigned(text, Panel::MAX_KEY_CODE, Radix::decimal_or_hex);
    if (!v)
        return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

std::string key_code_range()
{
    return "0 to " + std::to_string(Panel::MAX_KEY_CODE);
}

// "SECONDS[:CODE]" of --key: plain decimal seconds of board time.
std::optional<ScheduledKey> parse_key_option(std::string_view s)
{
    ScheduledKey key;
    auto colon = s.find(':');
    // Without a colon, find gives npos and substr takes the whole text, so "2.5" is all time;
    // "2.5:7" splits into time 2.5 and code 7.
    std::string_view time = s.substr(0, colon);
    if (colon != std::string_view::npos) {
        auto code = parse_key_code(s.substr(colon + 1));
        if (!code)
            return std::nullopt;
        key.code = *code;
    }
    auto seconds = tobrin::base::parse_decimal(time);
    // At most a day ahead: keeps the microsecond count far from overflow.
    if (!seconds || *seconds > 86400)
        return std::nullopt;
    // Rounds to the nearest microsecond: 1.5 becomes 1500000, and 0.0000007 becomes 1 where a
    // plain cast would give 0.
    key.at = static_cast<BoardTime>(std::llround(*seconds * 1e6));
    return key;
}

// "N[:CODE]" of --key-after-frames: N at least 1.
std::optional<KeyAfterFrames> parse_key_after_frames(std::string_view t)
{
    auto colon = t.find(':');
    auto n = parse_unsigned(t.substr(0, colon));
    std::optional<std::uint8_t> code = Panel::DEFAULT_KEY_CODE;
    if (colon != std::string_view::npos)
        code = parse_key_code(t.substr(colon + 1));
    if (!n || *n == 0 || !code)
        return std::nullopt;
    return KeyAfterFrames{*n, *code};
}

} // namespace

void add_key_options(CLI::App &run, KeySettings &s)
{
    add_area_options(
        run,
        {{"--key", "SECONDS[:CODE]", &s.keys,
          "A key press at board time SECONDS (plain decimal, 0 to 86400), key CODE 0 to 255 "
          "(default 0) (repeatable)"},
         {"--key-after-frames", "N[:CODE]", &s.key_after_frames,
          "A key press once N camera frames have been read completely"},
         {"--dip", "VALUE", &s.dip, "The DIP switches at start, 0 to 255 (decimal or 0x hex)"}});
}

// Stops at the first bad option, so on an error c may already hold earlier keys and must not be
// used as a complete configuration.
Result<void> apply_keys(const KeySettings &s, BoardConfig &c)
{
    for (const auto &text : s.keys) {
        auto key = parse_key_option(text);
        if (!key)
            return option_error("--key",
                                "not SECONDS[:CODE] (SECONDS plain decimal from 0 to 86400, "
                                "CODE " +
                                    key_code_range() + ")",
                                text);
        c.keys.push_back(*key);
    }
    // Empty text counts as the option not being given, so c keeps the value it came with; --dip
    // below works the same way.
    if (!s.key_after_frames.empty()) {
        auto k = parse_key_after_frames(s.key_after_frames);
        if (!k)
            return option_error("--key-after-frames",
                                "not N[:CODE] (N at least 1, CODE " + key_code_range() + ")",
                                s.key_after_frames);
        c.key_after_frames = *k;
    }
    if (!s.dip.empty()) {
        auto v = parse_unsigned(s.dip, 255, Radix::decimal_or_hex);
        if (!v)
            return option_error("--dip", "not a number from 0 to 255", s.dip);
        // The limit of 255 given to parse_unsigned keeps this narrowing lossless.
        c.dip = static_cast<std::uint8_t>(*v);
    }
    return {};
}

} // namespace vboard
