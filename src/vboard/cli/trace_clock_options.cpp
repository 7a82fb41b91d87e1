// The options of the trace and the board clock.
#include "base/item_list.h"
#include "base/replacement_file.h"
#include "fault_rules.h"
#include "run_settings.h"
#include "trace_replay.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vboard
{

namespace
{

constexpr const char *BOARD_OPS[] = {"sleep", "key", "dip", "connect"};
constexpr const char *DEVICE_OPS[] = {"open", "close", "read", "write", "ioctl"};
constexpr std::pair<std::string_view, ClockMode> CLOCKS[] = {{"real", ClockMode::real},
                                                             {"virtual", ClockMode::virtual_}};

// OP of DEV:OP: one of the operations the trace writes for it, or for a device one of its
// requests by name or number.
Result<TraceSelector> selector_op(TraceSelector s, std::string_view op)
{
    if (!s.dev) {
        for (const char *known : BOARD_OPS)
            if (op == known)
                return TraceSelector{s.dev, std::string(op), std::nullopt};
        return tobrin::base::Error{"'" + std::string(op) +
                                   "' is not an event of the board (sleep, key, dip, connect)"};
    }
    for (const char *known : DEVICE_OPS)
        if (op == known)
            return TraceSelector{s.dev, std::string(op), std::nullopt};
    if (auto request = parse_request(*s.dev, op))
        return TraceSelector{s.dev, "ioctl", *request};
    return tobrin::base::Error{"'" + std::string(op) + "' is not an operation of " +
                               tobrin_device(*s.dev).name +
                               " (open, close, read, write, ioctl, a request name or a 0x number)"};
}

// DEV[:OP],...: the devices (lcd, cmos, codec) and the board's events (board) to keep.
Result<std::vector<TraceSelector>> parse_trace_only(const std::string &text)
{
    std::vector<TraceSelector> selectors;
    for (std::string_view item : tobrin::base::split_items(text)) {
        const auto colon = item.find(':');
        const std::string_view dev_name = item.substr(0, colon);
        TraceSelector s;
        if (dev_name != "board") {
            auto dev = parse_device_name(dev_name);
            if (!dev)
                return tobrin::base::Error{"'" + std::string(dev_name) + "' is not a device (" +
                                           device_names_text(", ") + ") or board"};
            s.dev = *dev;
        }
        if (colon != std::string_view::npos) {
            auto with_op = selector_op(s, item.substr(colon + 1));
            if (!with_op)
                return tobrin::base::Error{with_op.message()};
            s = std::move(with_op).value();
        }
        selectors.push_back(std::move(s));
    }
    return selectors;
}

} // namespace

void add_trace_clock_options(CLI::App &run, TraceClockSettings &s)
{
    add_area_options(
        run, {{"--trace", "FILE", &s.trace, "Write the trace (JSON Lines) to FILE"},
              {"--trace-collapse", &s.collapse,
               "Write a run of repeated operations (the same result each time) as one line with "
               "\"repeat\": N"},
              {"--trace-only", "DEV[:OP],...", &s.only,
               "Trace only these devices (" + device_names_text(", ") +
                   ") or board events (board), or one operation of them (lcd:KEYPAD_PEEK_KEY, "
                   "cmos:read, board:key)"},
              {"--trace-frames", &s.frames,
               "Camera reads in the trace carry the bytes read (\"data\"), so that it can be "
               "replayed"},
              {"--clock", "real|virtual", &s.clock, "Board clock: real (default) or virtual"},
              {"--replay", "TRACE", &s.replay,
               "Answer the program's device operations from a recorded trace; the first that "
               "differs ends the run (exit status 3)"}});
}

Result<void> apply_trace_clock(const TraceClockSettings &s, BoardConfig &c)
{
    if (auto clock = option_choice("--clock", s.clock, CLOCKS).into(c.clock); !clock)
        return clock;
    if (!s.only.empty())
        if (auto only = parse_trace_only(s.only); !only)
            return option_error("--trace-only", only.message(), s.only);
    // Frame hashes are for the trace alone.
    c.camera.hash_frames = !s.trace.empty();
    c.trace_frames = s.frames;
    if (!s.replay.empty()) {
        // Board time moves with the operations, and the program's addresses stay the same.
        c.clock = ClockMode::virtual_;
        auto replay = TraceReplay::load(s.replay);
        if (!replay)
            return option_error("--replay", replay.message(), s.replay);
        c.replay = std::move(replay).value();
    }
    return {};
}

Result<std::unique_ptr<Trace>> open_trace(const TraceClockSettings &s)
{
    if (s.trace.empty())
        return std::make_unique<Trace>();
    // The trace is read while it is written (line by line), so it goes into place at once
    // rather than at the end: made under a temporary name (no symlink followed, no file
    // reused) and renamed over whatever file was at the path, which is replaced, never
    // followed or truncated. A device or FIFO there (/dev/stdout) is written as it is.
    const int fd = tobrin::base::open_output_in_place(s.trace);
    if (fd < 0)
        return option_error("--trace",
                            "cannot write the file (" + tobrin::base::output_error_text(fd) + ")",
                            s.trace);
    tobrin::base::UniqueFd f(fd);
    TraceOptions options;
    options.collapse = s.collapse;
    if (!s.only.empty()) {
        auto only = parse_trace_only(s.only);
        if (!only)
            return option_error("--trace-only", only.message(), s.only);
        options.only = std::move(only).value();
    }
    return std::make_unique<Trace>(std::move(f), std::move(options));
}

} // namespace vboard
