// Live progress on a terminal: one line per board (frames, frames per second, last-frame
// latency), rewritten in place a few times a second. Also the one door for messages printed
// while it runs, so that they do not tear its lines.
#pragma once

#include "frame_observer.h"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace pcapp
{

class ProgressDisplay : public FrameObserver
{
  public:
    // live: redraw on `out` (a terminal); otherwise only messages pass through.
    ProgressDisplay(bool live, FILE *out, FILE *messages);
    ~ProgressDisplay() override;

    void start();
    // Stops redrawing and wipes the live lines.
    void stop();
    // Prints one line to the message stream.
    void message(const std::string &line);

    void board_connected(unsigned board, const std::string &peer) override;
    void frame_received(const FrameEvent &event) override;
    void board_finished(const BoardRecord &record) override;

  private:
    struct Line {
        std::string peer;
        uint64_t frames = 0;
        double fps = 0;
        double last_latency_ms = 0;
        bool finished = false;
    };
    void redraw_locked();
    void clear_locked();

    bool live_;
    FILE *out_;
    FILE *messages_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<unsigned, Line> lines_;
    size_t drawn_ = 0; // lines currently on the terminal
    bool running_ = false;
    std::thread thread_;
};

} // namespace pcapp
