// Redraws with ANSI cursor-up and erase-line; at most a few boards get a line each, the rest
// are summed up in one line.
#include "progress_display.h"

#include <chrono>

namespace pcapp
{
namespace
{

// Further boards share one summary line, so a redraw draws at most nine lines.
constexpr size_t MAX_BOARD_LINES = 8;
constexpr auto REDRAW_PERIOD = std::chrono::milliseconds(250);

} // namespace

ProgressDisplay::ProgressDisplay(bool live, FILE *out, FILE *messages)
    : live_(live), out_(out), messages_(messages)
{
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here;
// stop() returns at once if nothing runs.
ProgressDisplay::~ProgressDisplay()
{
    stop();
}

void ProgressDisplay::start()
{
    if (!live_)
        return;
    std::lock_guard lock(mutex_);
    // A second start must not assign over a joinable thread, which would end the program.
    if (running_)
        return;
    running_ = true;
    // The new thread blocks on mutex_ until start() returns and lets go of it.
    thread_ = std::thread([this] {
        std::unique_lock l(mutex_);
        while (running_) {
            redraw_locked();
            // The wait releases mutex_, so events and messages get in between redraws. The
            // predicate ends the wait early on stop() and ignores spurious wake-ups.
            wake_.wait_for(l, REDRAW_PERIOD, [this] { return !running_; });
        }
    });
}

void ProgressDisplay::stop()
{
    {
        // The flag changes under the mutex so that the thread cannot miss the wake-up between its
        // test and its wait. The lock must be gone before join(), because the thread needs it to
        // leave the wait.
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        running_ = false;
    }
    wake_.notify_all();
    thread_.join();
    // Wiped only after the join, when the thread can no longer draw the lines again.
    std::lock_guard lock(mutex_);
    clear_locked();
}

void ProgressDisplay::message(const std::string &line)
{
    // One lock spans wiping, printing and redrawing, so no redraw can come between the message and
    // the lines below it.
    std::lock_guard lock(mutex_);
    clear_locked();
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), messages_);
    std::fflush(messages_);
    if (running_)
        redraw_locked();
}

void ProgressDisplay::board_connected(unsigned board, const std::string &peer)
{
    std::lock_guard lock(mutex_);
    lines_[board].peer = peer;
}

void ProgressDisplay::frame_received(const FrameEvent &event)
{
    std::lock_guard lock(mutex_);
    Line &l = lines_[event.board];
    l.frames = event.frames_total;
    l.fps = event.fps;
    l.last_latency_ms = event.frame->latency_ms;
}

void ProgressDisplay::board_finished(const BoardRecord &record)
{
    std::lock_guard lock(mutex_);
    lines_[record.board].finished = true;
}

void ProgressDisplay::clear_locked()
{
    if (!live_ || drawn_ == 0)
        return;
    std::string text;
    // The cursor rests on the row below the last line drawn, so each step moves up one row and
    // erases it; after three drawn lines it takes three steps.
    for (size_t i = 0; i < drawn_; ++i)
        text += "\x1b[1A\x1b[2K";
    text += "\r";
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    drawn_ = 0;
}

void ProgressDisplay::redraw_locked()
{
    clear_locked();
    std::string text;
    char line[256];
    size_t count = 0;
    uint64_t other_frames = 0;
    double other_fps = 0;
    size_t others = 0;
    for (const auto &[board, l] : lines_) {
        // The map is ordered by board number, so the lowest eight get their own lines. With ten
        // boards, the last two are added up in others, other_frames and other_fps.
        if (count < MAX_BOARD_LINES) {
            std::snprintf(line, sizeof line, "board %u %s: %llu frames, %.1f fps, last %.2f ms%s\n",
                          board, l.peer.c_str(), static_cast<unsigned long long>(l.frames), l.fps,
                          l.last_latency_ms, l.finished ? ", done" : "");
            text += line;
            ++count;
        } else {
            other_frames += l.frames;
            other_fps += l.fps;
            ++others;
        }
    }
    if (others > 0) {
        std::snprintf(line, sizeof line, "%zu more boards: %llu frames, %.1f fps\n", others,
                      static_cast<unsigned long long>(other_frames), other_fps);
        text += line;
        ++count;
    }
    if (lines_.empty()) {
        text = "waiting for boards...\n";
        // The waiting text is one line too and must be counted, or the next redraw would leave it
        // standing.
        count = 1;
    }
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    drawn_ = count;
}

} // namespace pcapp
