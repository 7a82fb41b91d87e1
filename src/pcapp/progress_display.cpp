// Redraws with ANSI cursor-up and erase-line; at most a few boards get a line each, the rest
// are summed up in one line.
#include "progress_display.h"

#include <cmath>

namespace pcapp
{
namespace
{

// Keeps one progress record per board and draws them as a block of terminal lines that is wiped
// and written again. The observer callbacks only update the records; a thread begun by start()
// redraws them every REDRAW_PERIOD until stop() ends it. The mutex guards the records, running_
// and drawn_, and the functions ending in _locked expect their caller to hold it. drawn_ must
// equal the number of lines last written, because wiping moves the cursor up by that many.
constexpr size_t MAX_BOARD_LINES = 8;
constexpr auto REDRAW_PERIOD = std::chrono::milliseconds(250);

// "37 of 100" or "37"; the count alone also when the frames asked do not fit a count.
std::string frames_text(uint64_t done, std::optional<uint64_t> asked, uint64_t boards = 1)
{
    // The frames asked are per board, so the total is scaled: 37 done with 100 asked of each of 3
    // boards gives "37 of 300".
    std::string text = std::to_string(done);
    uint64_t total = 0;
    if (asked && !__builtin_mul_overflow(*asked, boards, &total))
        text += " of " + std::to_string(total);
    return text;
}

} // namespace

std::string elapsed_text(double seconds)
{
    char text[48];
    // Negated so that NaN, for which every ordered comparison is false, also becomes 0.
    if (!(seconds >= 0))
        seconds = 0;
    // Cut down, not rounded, as a clock shows it: 59.97 s is "59.9 s", not "60.0 s".
    if (seconds < 60) {
        // The tiny addend keeps a product that lands just under a whole tenth through binary
        // rounding from being cut one tenth too low.
        std::snprintf(text, sizeof text, "%.1f s", std::floor(seconds * 10 + 1e-9) / 10);
        return text;
    }
    const auto whole = static_cast<unsigned long long>(std::floor(seconds));
    // 3725 s gives 1 hour, 3725 / 60 % 60 = 2 minutes and 5 seconds, shown as "1:02:05".
    const unsigned long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    if (hours > 0)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", minutes, rest);
    return text;
}

std::string board_progress_line(unsigned board, const BoardProgress &p,
                                std::optional<uint64_t> frames_asked,
                                std::chrono::steady_clock::time_point now)
{
    // A finished board's clock stands still at its end, while the others go on counting.
    const auto until = p.finished ? p.finished_at : now;
    // A default time point means no connection was recorded; subtracting it would give the time
    // since the clock's epoch.
    const double elapsed = p.connected == std::chrono::steady_clock::time_point{}
                               ? 0.0
                               : std::chrono::duration<double>(until - p.connected).count();
    char figures[96];
    std::snprintf(figures, sizeof figures, "%.1f fps", p.fps);
    std::string line = "board " + std::to_string(board) + " " + p.peer + ": " +
                       frames_text(p.frames, frames_asked) + " frames in " + elapsed_text(elapsed) +
                       ", " + figures;
    if (p.frames > 0) {
        std::snprintf(figures, sizeof figures, ", last %.2f ms", p.last_latency_ms);
        line += figures;
    }
    if (p.finished)
        line += ", done";
    return line;
}

ProgressDisplay::ProgressDisplay(bool live, FILE *out, FILE *messages,
                                 std::optional<uint64_t> frames_asked)
    : live_(live), out_(out), messages_(messages), frames_asked_(frames_asked)
{
}

ProgressDisplay::~ProgressDisplay()
{
    // A std::thread destroyed while still joinable terminates the program, so the thread is joined
    // here if the owner did not call stop().
    stop();
}

void ProgressDisplay::start()
{
    if (!live_)
        return;
    std::lock_guard lock(mutex_);
    // Assigning over a running std::thread would also terminate the program, so a second start
    // does nothing.
    if (running_)
        return;
    running_ = true;
    thread_ = std::thread([this] {
        std::unique_lock l(mutex_);
        while (running_) {
            redraw_locked();
            // The wait gives up the mutex, which lets callbacks and messages in between redraws;
            // the predicate ends it early once stop() clears running_.
            wake_.wait_for(l, REDRAW_PERIOD, [this] { return !running_; });
        }
    });
}

void ProgressDisplay::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        running_ = false;
    }
    // Notified and joined with the mutex released, since the thread must take it again to leave
    // its wait; joining under the lock would deadlock.
    wake_.notify_all();
    thread_.join();
    std::lock_guard lock(mutex_);
    clear_locked();
}

void ProgressDisplay::message(const std::string &line)
{
    std::lock_guard lock(mutex_);
    // The message takes the place of the live lines, which are then drawn anew below it.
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
    BoardProgress &p = lines_[board];
    p.peer = peer;
    p.connected = std::chrono::steady_clock::now();
}

void ProgressDisplay::frame_received(const FrameEvent &event)
{
    std::lock_guard lock(mutex_);
    BoardProgress &p = lines_[event.board];
    p.frames = event.frames_total;
    p.fps = event.fps;
    p.last_latency_ms = event.frame->latency_ms;
}

void ProgressDisplay::board_finished(const BoardRecord &record)
{
    std::lock_guard lock(mutex_);
    BoardProgress &p = lines_[record.board];
    p.finished = true;
    p.finished_at = std::chrono::steady_clock::now();
}

void ProgressDisplay::clear_locked()
{
    if (!live_ || drawn_ == 0)
        return;
    std::string text;
    // The cursor rests on the line below the block, so each step goes up one line and then erases
    // it.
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
    const auto now = std::chrono::steady_clock::now();
    std::string text;
    size_t count = 0;
    uint64_t other_frames = 0;
    double other_fps = 0;
    size_t others = 0;
    // The map is ordered by board number, so the lowest 8 numbers get their own lines. With 11
    // boards the other 3 share one line and drawn_ becomes 9.
    for (const auto &[board, p] : lines_) {
        if (count < MAX_BOARD_LINES) {
            text += board_progress_line(board, p, frames_asked_, now) + "\n";
            ++count;
        } else {
            other_frames += p.frames;
            other_fps += p.fps;
            ++others;
        }
    }
    if (others > 0) {
        char fps[48];
        std::snprintf(fps, sizeof fps, "%.1f fps", other_fps);
        text += std::to_string(others) +
                " more boards: " + frames_text(other_frames, frames_asked_, others) + " frames, " +
                fps + "\n";
        ++count;
    }
    if (lines_.empty()) {
        text = "waiting for boards...\n";
        count = 1;
    }
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    drawn_ = count;
}

} // namespace pcapp
