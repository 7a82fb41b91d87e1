// The board's shell on its console: waited for until its prompt shows (logging in when a
// login prompt comes first), the program started with a typed command line, the console
// collected from then on (the echo of what is typed dropped) and the program's exit status
// taken from the shell when it ends.
#pragma once

#include "base/result.h"
#include "console_filter.h"
#include "console_link.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vboard::target
{

inline constexpr const char *DEFAULT_PROMPT = "# ";
inline constexpr const char *DEFAULT_BOOT_TEXT = "Linux version";

struct ShellSettings {
    std::string prompt = DEFAULT_PROMPT;
    std::string start;                         // the command line that starts the program
    std::optional<std::string> login;          // typed at a login prompt; never logged
    std::optional<std::string> password;       // typed at a password prompt; never logged
    std::string boot_text = DEFAULT_BOOT_TEXT; // seen while the program runs: the board reset
    double prompt_seconds = 30;                // the bound for the prompt to show
};

// The console kept: the last CONSOLE_WINDOW bytes (to twice that) of what the board sent.
// Offsets count every byte.
inline constexpr std::size_t CONSOLE_WINDOW = 1024 * 1024;

// Console text from an offset on: from the first byte still kept when older ones are gone.
struct ConsoleSpan {
    std::size_t from = 0;
    std::string text;
};

// The command line typed: the start line, then the shell's report of its exit status.
std::string start_command(const std::string &start);

class BoardShell
{
  public:
    // Waits for the prompt on link, starts the program; console_log (when not empty) gets
    // the console from then on.
    static tobrin::base::Result<std::unique_ptr<BoardShell>>
    start(std::unique_ptr<ConsoleLink> link, const ShellSettings &settings,
          const std::string &console_log);
    ~BoardShell();
    BoardShell(const BoardShell &) = delete;
    BoardShell &operator=(const BoardShell &) = delete;

    // A line typed on the console, with the line end of a terminal (CR).
    tobrin::base::Result<void> send_line(const std::string &line);

    ConsoleSpan console_from(std::size_t from) const;
    std::size_t console_size() const;
    // Waits up to ms for more console than `size` bytes.
    void wait_for_console(std::size_t size, int ms) const;

    // The program's exit status, once the shell has reported it.
    std::optional<int> exit_status() const;
    // The board has shown its boot text again while the program ran.
    bool reset() const;
    // Why the console ended (closed, failed), else empty.
    std::string failure() const;

    // Ends a program that still runs (an interrupt, Ctrl-C), waits up to seconds for the
    // shell's report, then closes the console. The exit status, when the shell gave one.
    std::optional<int> finish(double seconds = 3);

  private:
    BoardShell() = default;
    void read_console();
    // Waits up to ms, less once the shell has reported the exit status.
    void wait_quietly(int ms) const;

    std::unique_ptr<ConsoleLink> link_;
    ConsoleFilter filter_;
    int log_fd_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable grew_;
    std::string console_;
    std::size_t console_dropped_ = 0; // bytes before console_
    std::string failure_;
    bool finished_ = false;
};

} // namespace vboard::target
