// The board clock: wall time since the board started, or a virtual clock that moves only
// when the board moves it (sleeps, device operations, jumps to the next scheduled event).
#pragma once

#include "models/device_model.h"

#include <algorithm>
#include <chrono>

namespace vboard
{

enum class ClockMode { real, virtual_ };

// Board time, and every duration added to it, stops at this (2^53 us, about 285 years):
// up to here a count of microseconds converts exactly to a double and safely to the
// nanoseconds of a wall-clock timer. A peer may ask for any 64-bit sleep.
inline constexpr BoardTime BOARD_TIME_LIMIT = BoardTime{1} << 53;

// t + d, saturating at BOARD_TIME_LIMIT.
constexpr BoardTime board_time_add(BoardTime t, BoardTime d)
{
    t = std::min(t, BOARD_TIME_LIMIT);
    return d >= BOARD_TIME_LIMIT - t ? BOARD_TIME_LIMIT : t + d;
}

// A duration of board time as a wall-clock duration, saturating like board time.
inline std::chrono::microseconds board_duration(BoardTime us)
{
    return std::chrono::microseconds(static_cast<std::int64_t>(std::min(us, BOARD_TIME_LIMIT)));
}

class BoardClock
{
  public:
    explicit BoardClock(ClockMode mode) : mode_(mode), start_(std::chrono::steady_clock::now()) {}

    bool is_virtual() const { return mode_ == ClockMode::virtual_; }

    BoardTime now() const
    {
        if (is_virtual())
            return virtual_now_;
        auto d = std::chrono::steady_clock::now() - start_;
        return static_cast<BoardTime>(
            std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }

    // The wall-clock moment of a board time (real clock only).
    std::chrono::steady_clock::time_point wall_time(BoardTime t) const
    {
        const auto room = std::chrono::steady_clock::time_point::max() - start_;
        const auto d = board_duration(t);
        if (d >= std::chrono::duration_cast<std::chrono::microseconds>(room))
            return std::chrono::steady_clock::time_point::max();
        return start_ + d;
    }

    // Moves a virtual clock on; a real clock moves by itself.
    void advance(BoardTime us)
    {
        if (is_virtual())
            virtual_now_ = board_time_add(virtual_now_, us);
    }
    void advance_to(BoardTime t)
    {
        if (is_virtual() && t > virtual_now_)
            virtual_now_ = std::min(t, BOARD_TIME_LIMIT);
    }

  private:
    ClockMode mode_;
    std::chrono::steady_clock::time_point start_;
    BoardTime virtual_now_ = 0;
};

} // namespace vboard
