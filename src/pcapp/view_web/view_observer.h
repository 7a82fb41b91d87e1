// Feeds the live view from the PC App's board sessions.
#pragma once

#include "frame_observer.h"
#include "options.h"
#include "view_server.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pcapp::view_web
{

// Turns the sessions' frame events into what the page shows: the latest frame, the frame
// rate and, per selected check, whether the latest frame passed and how many failed. The
// picture of a board that streams fast is taken at most ten times a second (the page shows
// no more), so that the view costs a fast stream almost nothing.
class ViewObserver : public FrameObserver
{
  public:
    // boards: the most boards of the run, numbered 1 to boards.
    ViewObserver(ViewServer &server, const CheckSelection &checks, unsigned boards = 512);

    void board_connected(unsigned board, const std::string &peer) override;
    void frame_received(const FrameEvent &event) override;
    void board_finished(const BoardRecord &record) override;

  private:
    // A board's events come one at a time; the lock is for an observer's contract (any
    // thread), and is never waited for.
    struct Board {
        std::mutex mutex;
        std::array<std::uint64_t, 3> failures{}; // black, frozen, contrast
        std::chrono::steady_clock::time_point last_frame{};
        std::chrono::steady_clock::time_point last_picture{};
    };
    Board *find(unsigned board);
    // Whether this frame's picture goes to the page; under the board's lock.
    static bool take_picture(Board &b, std::chrono::steady_clock::time_point now);

    ViewServer &server_;
    CheckSelection checks_;
    std::vector<std::unique_ptr<Board>> boards_; // [board - 1], made at the start
};

// What a board's record says of its end, for the page.
std::string outcome_text(const BoardRecord &record);

} // namespace pcapp::view_web
