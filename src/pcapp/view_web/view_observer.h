// Feeds the live view from the PC App's board sessions.
#pragma once

#include "frame_observer.h"
#include "options.h"
#include "view_server.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

namespace pcapp::view_web
{

// Turns the sessions' frame events into what the page shows: the latest frame, the frame
// rate and, per selected check, whether the latest frame passed and how many failed.
class ViewObserver : public FrameObserver
{
  public:
    ViewObserver(ViewServer &server, const CheckSelection &checks);

    void board_connected(unsigned board, const std::string &peer) override;
    void frame_received(const FrameEvent &event) override;
    void board_finished(const BoardRecord &record) override;

  private:
    ViewServer &server_;
    CheckSelection checks_;
    std::mutex mutex_;
    std::map<unsigned, std::array<std::uint64_t, 3>>
        failures_; // per board: black, frozen, contrast
};

// What a board's record says of its end, for the page.
std::string outcome_text(const BoardRecord &record);

} // namespace pcapp::view_web
