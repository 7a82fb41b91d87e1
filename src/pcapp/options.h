// The PC App's command line: what to serve, how to judge frames and where to put them.
#pragma once

#include "base/host_port.h"
#include "base/result.h"
#include "tobrin/camera.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pcapp
{

struct FrameSize {
    uint16_t width = 320;
    uint16_t height = 240;
    uint32_t bytes() const { return uint32_t{width} * uint32_t{height}; }
    bool operator==(const FrameSize &) const = default;
};

enum class ImageFormat { pgm, png };

// Which frame checks run; each can be switched off on its own.
struct CheckSelection {
    bool black = true;
    bool frozen = true;
    bool contrast = true;
    bool operator==(const CheckSelection &) const = default;
};

struct CheckThresholds {
    unsigned black_level = 16; // a frame whose pixels are all at or below this is black
    double min_contrast = 8.0; // least standard deviation of the pixel values
};

struct Options {
    std::string listen_host = "0.0.0.0";
    uint16_t listen_port = TOBRIN_PC_PORT;
    std::string listen = "0.0.0.0:" + std::to_string(TOBRIN_PC_PORT); // as given, for messages
    std::vector<FrameSize> sizes{FrameSize{}}; // one start message per size, in turn
    uint8_t option = 0;
    uint8_t setting = 120;
    std::optional<uint64_t> frames; // per size; none: stream until interrupted
    unsigned boards = 1;
    std::optional<double> wait_s; // seconds for --boards boards to connect; none: no limit
    std::string wait;             // the same as given, for messages
    std::string out_dir;          // empty: frames are not saved
    ImageFormat format = ImageFormat::pgm;
    double timeout_s = 5.0;
    std::string report_file; // empty: no JSON report
    CheckSelection checks;
    CheckThresholds thresholds;
    unsigned threads = 0;                // 0: one per board, up to the core count
    std::string view;                    // ADDR:PORT of the live view page as given; empty: none
    tobrin::base::HostPort view_address; // the same, read
    bool linger = false;                 // the view goes on serving after the run, until a signal
};

// The result of reading the command line: options to run with, or an exit status and the
// text to print (usage on --help, an error sentence otherwise).
struct ParseOutcome {
    std::optional<Options> options;
    int exit_status = 0;
    std::string message;
};

ParseOutcome parse_options(const std::vector<std::string> &args);

// Whether pcapp has an option of this long name (without the dashes), for a caller that
// gives pcapp's options by name, as a scenario's [pc] table does.
bool is_option(const std::string &name);

// Pieces of the parser, exposed for their own tests. Each error is a sentence that starts
// with the option's name.
tobrin::base::Result<tobrin::base::HostPort> parse_listen(const std::string &text);
tobrin::base::Result<std::vector<FrameSize>> parse_sizes(const std::string &text);
tobrin::base::Result<CheckSelection> parse_checks(const std::string &text);

} // namespace pcapp
