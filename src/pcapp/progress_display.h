// Live progress on a terminal: one line per board (frames done of frames asked, frames per
// second, time since it connected, last-frame latency), rewritten in place a few times a
// second. Also the one door for messages printed while it runs, so that they do not tear its
// lines.
#pragma once

#include "frame_observer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pcapp
{

// What the progress shows of one board.
struct BoardProgress {
    std::string peer;
    uint64_t frames = 0;
    double fps = 0;
    double last_latency_ms = 0;
    std::chrono::steady_clock::time_point connected{};
    std::chrono::steady_clock::time_point finished_at{};
    bool finished = false;
};

// A board's line at `now`: "board 1 127.0.0.1:47312: 37 of 100 frames in 0:04, 9.2 fps, last
// 1.52 ms"; frames_asked: the frames the board is asked for in all, none when it streams
// until interrupted (the count stands alone then).
std::string board_progress_line(unsigned board, const BoardProgress &progress,
                                std::optional<uint64_t> frames_asked,
                                std::chrono::steady_clock::time_point now);

// "0.4 s" under a minute, then "2:05" and "1:02:05"; cut down to the tenth or the second.
std::string elapsed_text(double seconds);

class ProgressDisplay : public FrameObserver
{
  public:
    // live: redraw on `out` (a terminal); otherwise only messages pass through.
    // frames_asked: of each board, in all; none: it streams until interrupted.
    ProgressDisplay(bool live, FILE *out, FILE *messages,
                    std::optional<uint64_t> frames_asked = std::nullopt);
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
    void redraw_locked();
    void clear_locked();

    bool live_;
    FILE *out_;
    FILE *messages_;
    std::optional<uint64_t> frames_asked_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<unsigned, BoardProgress> lines_;
    size_t drawn_ = 0; // lines currently on the terminal
    bool running_ = false;
    std::thread thread_;
};

} // namespace pcapp
