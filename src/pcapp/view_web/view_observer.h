// Feeds the live view from the PC App's board sessions.
#pragma once

#include "frame_observer.h"
#include "options.h"
#include "view_server.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace pcapp::view_web
{

// Turns the sessions' frame events into what the page shows: the latest frame, the frame
// rate and, per selected check, whether the latest frame passed and how many failed. The
// picture of a board that streams fast is taken at most ten times a second (the page shows
// no more), so that the view costs a fast stream almost nothing.
class ViewObserver : public FrameObserver
{
  public:
    ViewObserver(ViewServer &server, const CheckSelection &checks);

    void board_connected(unsigned board, const std::string &peer) override;
    void frame_received(const FrameEvent &event) override;
    void board_finished(const BoardRecord &record) override;

  private:
    struct Board {
        std::array<std::uint64_t, 3> failures{}; // black, frozen, contrast
        std::chrono::steady_clock::time_point last_frame{};
        std::chrono::steady_clock::time_point last_picture{};
    };
    // Whether this frame's picture goes to the page; under mutex_.
    static bool take_picture(Board &b, std::chrono::steady_clock::time_point now);

    ViewServer &server_;
    CheckSelection checks_;
    std::mutex mutex_;
    std::map<unsigned, Board> boards_;
};

// What a board's record says of its end, for the page.
std::string outcome_text(const BoardRecord &record);

} // namespace pcapp::view_web
