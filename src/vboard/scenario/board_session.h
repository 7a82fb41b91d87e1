// One board with its program, for a scenario: the board's event loop on a thread of its
// own, the program as a child with its standard input from a pipe and its console (standard
// output and error) collected, and the questions a scenario asks: what the board shows, how
// late it is on the board, whether the program waits for input or has ended.
#pragma once

#include "base/result.h"
#include "base/unique_fd.h"
#include "board.h"
#include "run_settings.h"
#include "running_board.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vboard::scenario
{

// What the board shows at one moment.
struct BoardState {
    BoardTime now = 0;
    std::uint8_t leds = 0;
    std::uint8_t dip = 0;
    std::array<std::uint8_t, Panel::DIGIT_COUNT> digits{};
    Panel::Bitmap lcd{};
    std::size_t samples_recorded = 0; // the last recording's (from the trace: see the runner)
    std::size_t samples_played = 0;
    std::vector<std::int16_t> played_tail; // the last samples played (see state())
    unsigned sample_rate = 0;
    std::uint64_t frames_read = 0;
    bool holding = false; // a device operation is held
    bool waiting = false; // a request waits for a key
};

// The console a scenario's steps look at: the last CONSOLE_WINDOW bytes (to twice that)
// of what the program wrote. Offsets count every byte written.
inline constexpr std::size_t CONSOLE_WINDOW = 1024 * 1024;

// Console text from offset `from` on: from the first byte still kept when older ones are gone.
struct ConsoleText {
    std::size_t from = 0;
    std::string text;
};

class BoardSession
{
  public:
    // Starts the board of settings and settings.command on it; the trace goes to
    // trace_path, the console also to console_path (when not empty).
    static tobrin::base::Result<std::unique_ptr<BoardSession>>
    start(const RunSettings &settings, const std::string &trace_path,
          const std::string &console_path);
    ~BoardSession();
    BoardSession(const BoardSession &) = delete;
    BoardSession &operator=(const BoardSession &) = delete;

    bool virtual_clock() const { return virtual_clock_; }

    // A line to the program's standard input; false when the program no longer reads it.
    bool send_line(const std::string &line);

    // The console so far (the window of it), from byte `from` on.
    ConsoleText console_since(std::size_t from) const;
    std::string console_from(std::size_t from) const;
    // Every byte written so far, those out of the window too.
    std::size_t console_size() const;
    // Waits up to ms for more console output than `size` bytes.
    void wait_for_console(std::size_t size, int ms) const;
    // Everything the program has written so far is in the console (nothing left in the pipe).
    bool console_read_up() const;
    // The scenario has looked at the console up to byte `size`. On the virtual clock board
    // time moves on only while everything the program has written is in the console and
    // looked at: the program's next device operation after a write waits until then.
    void console_examined(std::size_t size);

    // Board events and questions, answered on the board's loop.
    void press(std::uint8_t code);
    void set_dip(std::uint8_t value);
    // The program's connections to the PC App's port go to pc from now on.
    void set_pc(const InetAddress &pc);
    // played_tail holds the last `tail` samples played.
    BoardState state(std::size_t tail = 0);
    BoardTime now();
    void hold_from(BoardTime at);
    void release_hold(std::optional<BoardTime> hold_again_from = std::nullopt);
    void pass_time_to(BoardTime t);

    // The signal that came to end the run (the program's group is stopped meanwhile), or 0.
    int stop_signal() const { return running_ ? running_->stop_signal() : 0; }
    // The program's exit status (128 + signal) once it has ended.
    std::optional<int> exit_status();
    // The program sleeps in a read of its standard input, with nothing left to read.
    bool waits_for_input();

    // Ends the program (its input closed; then SIGTERM, SIGKILL) and the board; writes the
    // files the settings ask for at exit. Messages about files that could not be written
    // go to standard error. Returns the program's exit status.
    int finish();

  private:
    BoardSession() = default;
    template <class F> auto on_loop(F f);
    tobrin::base::Result<void> spawn(const RunSettings &settings, const std::string &shim);
    void start_threads();
    void read_console();
    bool console_unseen() const;

    RunSettings settings_;
    bool virtual_clock_ = false;
    std::unique_ptr<RunningBoard> running_;
    // The board's loop: RunningBoard::wait() until the program ends, then on until finish().
    std::thread loop_;
    std::atomic<bool> ended_{false};
    int status_ = 1;
    std::thread console_reader_;
    int stdin_fd_ = -1;
    int console_fd_ = -1;
    tobrin::base::UniqueFd console_log_;
    mutable std::mutex console_mutex_;
    mutable std::condition_variable console_grew_;
    std::string console_;             // the window
    std::size_t console_dropped_ = 0; // the bytes written before it
    bool finished_ = false;
    std::atomic<bool> stop_reading_{false};
    std::atomic<bool> reading_{false};     // the reader holds bytes not yet in console_
    std::atomic<bool> lockstep_{false};    // the console gates board time (virtual clock)
    std::atomic<std::size_t> examined_{0}; // console bytes the scenario has looked at
};

} // namespace vboard::scenario
