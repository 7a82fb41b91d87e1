// The options that end a run that goes on too long: a limit of wall time and one of board
// time.
#include "base/real_number.h"
#include "run_settings.h"

#include <CLI/CLI.hpp>
#include <cmath>

namespace vboard
{

namespace
{

// About eleven and a half days: far beyond any run, and far from board time's limit.
constexpr double MAX_LIMIT_SECONDS = 1e6;

// Plain decimal seconds above 0, as microseconds.
Result<std::optional<std::int64_t>> limit_us(const char *option, const std::string &text)
{
    if (text.empty())
        return std::optional<std::int64_t>();
    auto seconds = tobrin::base::parse_decimal(text);
    if (!seconds || *seconds <= 0 || *seconds > MAX_LIMIT_SECONDS)
        return option_error(option, "not a plain decimal of seconds above 0 and at most 1000000",
                            text);
    // At least one microsecond, so that a limit given is a limit kept.
    return std::optional<std::int64_t>(std::max<std::int64_t>(1, std::llround(*seconds * 1e6)));
}

} // namespace

void add_limit_options(CLI::App &run, LimitSettings &s)
{
    add_area_options(run,
                     {{"--timeout", "SECONDS", &s.timeout,
                       "Stop the program (exit status 124) once SECONDS of wall time have passed"},
                      {"--board-timeout", "SECONDS", &s.board_timeout,
                       "Stop the program (exit status 124) once board time reaches SECONDS"}});
}

Result<RunLimits> run_limits(const LimitSettings &s)
{
    RunLimits limits{{}, {}, s.timeout, s.board_timeout};
    auto wall = limit_us("--timeout", s.timeout);
    if (!wall)
        return tobrin::base::Error{wall.message()};
    if (*wall)
        limits.wall = std::chrono::microseconds(**wall);
    auto board = limit_us("--board-timeout", s.board_timeout);
    if (!board)
        return tobrin::base::Error{board.message()};
    if (*board)
        limits.board = static_cast<BoardTime>(**board);
    return limits;
}

} // namespace vboard
