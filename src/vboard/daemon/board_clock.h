// The board clock: wall time since the board started, or a virtual clock that moves only
// when the board moves it (sleeps, device operations, jumps to the next scheduled event).
#pragma once

#include "models/device_model.h"

#include <chrono>

namespace vboard
{

enum class ClockMode { real, virtual_ };

class BoardClock
{
  public:
    explicit BoardClock(ClockMode mode) : mode_(mode), start_(std::chrono::steady_clock::now()) {}

    ClockMode mode() const { return mode_; }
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
        return start_ + std::chrono::microseconds(t);
    }

    // Moves a virtual clock on; a real clock moves by itself.
    void advance(BoardTime us)
    {
        if (is_virtual())
            virtual_now_ += us;
    }
    void advance_to(BoardTime t)
    {
        if (is_virtual() && t > virtual_now_)
            virtual_now_ = t;
    }

  private:
    ClockMode mode_;
    std::chrono::steady_clock::time_point start_;
    BoardTime virtual_now_ = 0;
};

} // namespace vboard
