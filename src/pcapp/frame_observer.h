// The seam through which a board session hands out what it sees: live progress, and any
// later viewer, plug in here without touching the protocol code.
#pragma once

#include "board_record.h"

#include <cstdint>
#include <span>
#include <string>

namespace pcapp
{

struct FrameEvent {
    unsigned board = 0;
    const std::string *peer = nullptr;
    const FrameResult *frame = nullptr;
    std::span<const uint8_t> pixels; // valid only during the call
    uint64_t frames_total = 0;
    double fps = 0; // the board's frames per second so far
};

// Called from the threads that serve the boards, possibly several at once: an observer
// guards its own state and must not block for long.
class FrameObserver
{
  public:
    virtual ~FrameObserver() = default;
    virtual void board_connected(unsigned board, const std::string &peer) = 0;
    virtual void frame_received(const FrameEvent &event) = 0;
    virtual void board_finished(const BoardRecord &record) = 0;
};

} // namespace pcapp
