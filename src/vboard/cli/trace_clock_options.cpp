// The options of the trace and the board clock.
#include "base/replacement_file.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vboard
{

void add_trace_clock_options(CLI::App &run, TraceClockSettings &s)
{
    run.add_option("--trace", s.trace, "Write the trace (JSON Lines) to FILE")->type_name("FILE");
    run.add_option("--clock", s.clock, "Board clock: real (default) or virtual")
        ->type_name("real|virtual");
}

Result<void> apply_trace_clock(const TraceClockSettings &s, BoardConfig &c)
{
    if (s.clock == "real")
        c.clock = ClockMode::real;
    else if (s.clock == "virtual")
        c.clock = ClockMode::virtual_;
    else
        return option_error("--clock", "not real or virtual", s.clock);
    // Frame hashes are for the trace alone.
    c.camera.hash_frames = !s.trace.empty();
    return {};
}

Result<std::unique_ptr<Trace>> open_trace(const TraceClockSettings &s)
{
    if (s.trace.empty())
        return std::make_unique<Trace>();
    // The trace is read while it is written (flushed line by line), so it goes into place at
    // once rather than at the end: made under a temporary name (no symlink followed, no file
    // reused) and renamed over whatever was at the path, which is replaced, never followed
    // or truncated.
    tobrin::base::ReplacementFile file;
    const int opened = file.open(s.trace);
    const int fd = opened == 0 ? file.commit_open() : opened;
    std::FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        const int err = fd < 0 ? -fd : errno;
        if (fd >= 0)
            ::close(fd);
        return option_error(
            "--trace", std::string("cannot write the file (") + std::strerror(err) + ")", s.trace);
    }
    return std::make_unique<Trace>(f);
}

} // namespace vboard
