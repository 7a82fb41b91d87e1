// What the board's console sends, made into what a scenario reads: the echo of the lines the
// runner typed dropped (a serial console echoes them), terminal line ends (CR LF) read as
// LF, and the lines that tell the runner something noticed: the shell's report of the
// program's exit status, and the board's boot text (it has reset).
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vboard::target
{

// The line the shell writes when the program has ended: "vboard: exit status 3".
inline constexpr std::string_view EXIT_STATUS_MARK = "vboard: exit status ";

class ConsoleFilter
{
  public:
    using Clock = std::chrono::steady_clock;
    // An echo that has not begun this long after its line was typed is not coming: the
    // board does not echo.
    static constexpr std::chrono::milliseconds ECHO_WAIT{1000};

    // boot_text: a text the board writes only when it starts (empty: none is watched for).
    explicit ConsoleFilter(std::string boot_text = {});

    // A line the runner typed (without its line end) at a moment: its echo, if the board
    // sends one soon, is dropped from what follows. Text may come before the echo begins (it
    // was on its way when the line was typed).
    void typed(std::string_view line, Clock::time_point at = Clock::now());
    // The board's bytes in, as they came at a moment; the console's text out. Bytes that
    // may be an echo or a line end are kept back until the next bytes tell.
    std::string take(std::string_view bytes, Clock::time_point at = Clock::now());
    // What is kept back, given out (the console has gone quiet).
    std::string flush();

    // The program's exit status, once the shell has reported it.
    std::optional<int> exit_status() const { return exit_status_; }
    // The board's boot text has appeared since the program was started.
    bool reset() const { return reset_; }

  private:
    void put(char c, Clock::time_point at, std::string &out);
    void text(char c, std::string &out);
    void line_done();

    std::string boot_text_;
    struct Echo {
        std::string text; // the typed line and "\n"
        Clock::time_point typed_at;
    };
    std::deque<Echo> echoes_; // typed lines whose echo may still come
    std::string echo_held_;   // bytes that so far match the first echo
    bool cr_held_ = false;    // a CR that may begin a CR LF
    std::string line_;        // the line under way, for the marks
    std::optional<int> exit_status_;
    bool reset_ = false;
};

} // namespace vboard::target
