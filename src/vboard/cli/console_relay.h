// The program's console shared between the terminal and the front panel page (vboard run
// --panel): the program's standard output comes through a pipe that vboard passes on to its
// own standard output and keeps for the page; the program's standard input is a pipe that
// vboard feeds with its own standard input and with the lines sent from the page.
#pragma once

#include "base/result.h"
#include "base/unique_fd.h"
#include "console_log.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vboard
{

class ConsoleRelay
{
  public:
    // The pipes and the thread that moves the bytes. read_stdin: vboard's standard input is
    // passed on (its end ends the program's input); false when vboard may not read it (a
    // terminal of which it is not in the foreground): the page alone then feeds the program.
    static tobrin::base::Result<std::unique_ptr<ConsoleRelay>> start(panel_web::ConsoleLog &log,
                                                                     bool read_stdin);
    // Stops the thread (as stop() does).
    ~ConsoleRelay();
    ConsoleRelay(const ConsoleRelay &) = delete;
    ConsoleRelay &operator=(const ConsoleRelay &) = delete;

    // The program's ends of the pipes, for the child to take as its descriptors 0 and 1;
    // close_program_ends() closes vboard's copies once the child has them.
    int program_stdin() const { return program_in_.get(); }
    int program_stdout() const { return program_out_.get(); }
    void close_program_ends();

    // After the program has ended: what it wrote is passed on, then the thread ends and the
    // page can send no more lines.
    void stop();

    // Whether vboard's standard input may be read: not a terminal of which vboard's process
    // group is in the background (a read would stop vboard).
    static bool may_read_stdin();

  private:
    explicit ConsoleRelay(panel_web::ConsoleLog &log) : log_(log) {}
    bool queue_line(const std::string &line);
    void run();
    void read_stdin();
    void read_output();
    void write_input();
    void take_page_lines(bool last = false);
    void close_input();
    void wake();

    panel_web::ConsoleLog &log_;
    tobrin::base::UniqueFd program_in_;  // the program's standard input (read end)
    tobrin::base::UniqueFd program_out_; // the program's standard output (write end)
    tobrin::base::UniqueFd input_;       // vboard's end of the program's input
    tobrin::base::UniqueFd output_;      // vboard's end of the program's output
    tobrin::base::UniqueFd wake_read_;
    tobrin::base::UniqueFd wake_write_;
    bool stdin_open_ = false;
    bool echo_ = false;     // the page's lines are shown on vboard's standard output
    bool mid_line_ = false; // the input from vboard's own standard input stopped mid-line
    std::string pending_;   // bytes on their way to the program's input
    std::mutex mutex_;      // guards page_lines_ and input_closed_
    std::deque<std::string> page_lines_;
    bool input_closed_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace vboard
