// The options of `vboard run` as given, and their translation into a board's configuration.
#pragma once

#include "base/result.h"
#include "board.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vboard
{

struct RunSettings {
    std::string trace;
    std::string clock = "real";
    std::vector<std::string> absent;
    std::vector<std::string> faults;
    std::vector<std::string> keys;
    std::string key_after_frames;
    std::string dip;
    std::string camera_size;
    std::string camera_status;
    std::optional<double> camera_fps;
    std::string camera_source;
    std::optional<std::size_t> read_chunk;
    std::string codec_in;
    std::string codec_out;
    std::string lcd_png;
    std::string panel; // ADDR:PORT of the front panel page; empty: none
    std::string shim;
    bool no_preload = false;
    std::vector<std::string> command;
};

// The board configuration, or a sentence naming the option and value at fault.
tobrin::base::Result<BoardConfig> board_config_from(const RunSettings &settings);

// "T[:CODE]" of --key: T seconds of board time.
std::optional<ScheduledKey> parse_key_option(const std::string &text);

// "WxH" of --camera-size.
bool parse_camera_size(const std::string &text, std::uint16_t &width, std::uint16_t &height);

} // namespace vboard
