// The options of the trace and the board clock.
#include "base/option_error.h"
#include "base/unique_fd.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace vboard
{

using tobrin::base::option_error;
using tobrin::base::Result;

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
    tobrin::base::UniqueFd fd(
        ::open(s.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::FILE *f = fd ? fdopen(fd.get(), "w") : nullptr;
    if (!f)
        return option_error("--trace",
                            std::string("cannot write the file (") + std::strerror(errno) + ")",
                            s.trace);
    fd.release(); // the stream owns it now
    return std::make_unique<Trace>(f);
}

} // namespace vboard
