// The program's console as the front panel page shows it: the last of what the program wrote
// and of the lines typed in, from whichever side, and the way in for a line from the page.
// Every method may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vboard::panel_web
{

// What a page sees of the console.
struct ConsoleView {
    std::string text;        // the last bytes, at most ConsoleLog::KEPT
    std::uint64_t bytes = 0; // every byte so far, kept or not
    bool input = false;      // whether a line can be sent now
};

class ConsoleLog
{
  public:
    // Enough for some fifty screens of the board program's menus.
    static constexpr std::size_t KEPT = 16384;

    // Output of the program, or a line that went to its input.
    void append(std::string_view bytes);
    ConsoleView view() const;

    // Where lines for the program's input go: input(line) takes the line without its line
    // end, and answers false when the program's input has ended. Empty: no input.
    void connect_input(std::function<bool(const std::string &)> input);
    // A line for the program; false when nothing takes it.
    bool send_line(const std::string &line);

    // Called after every change (not under a lock of the caller's): a page copies the view.
    // Clearing it (nullptr) waits for a call under way.
    void set_listener(std::function<void()> listener);

  private:
    void changed(std::unique_lock<std::mutex> &lock);

    mutable std::mutex mutex_;
    std::string text_;
    std::uint64_t bytes_ = 0;
    std::function<bool(const std::string &)> input_;
    std::mutex listener_mutex_;
    std::function<void()> listener_;
};

} // namespace vboard::panel_web
