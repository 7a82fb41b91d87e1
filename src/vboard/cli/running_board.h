// A board that runs one program: its private directory, the event loop with the board and
// its bus and control sockets, the front panel page if asked for, and the program as a
// child process with the shim preloaded. Destroying it stops the board and removes its
// directory, whichever step came last.
#pragma once

#include "base/host_port.h"
#include "base/result.h"
#include "board.h"
#include "board_panel.h"
#include "bus_server.h"
#include "control_server.h"
#include "program_group.h"
#include "run_settings.h"

#include <asio.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vboard
{

// How the program is started.
struct ProgramLaunch {
    std::vector<std::string> command; // PROGRAM [ARGS...]
    std::string shim;                 // the shim to preload; empty: LD_PRELOAD is left alone
    bool virtual_clock = false;       // the program's addresses stay the same run after run
    // The program's standard input, its output, or its output and error together, when not
    // vboard's own (-1: vboard's).
    int stdin_fd = -1;
    int stdout_fd = -1;
    int console_fd = -1;
    // vboard reads the terminal itself (for the program, through stdin_fd): the program's
    // group is not handed the terminal's foreground.
    bool keep_terminal = false;
};

// The exit status of a run that a limit ended, as timeout(1) gives.
inline constexpr int TIMED_OUT_STATUS = 124;

class RunningBoard
{
  public:
    // A board in a new directory named after it (name; empty: the first free board-N), its
    // sockets listening; the sentence says why not.
    static tobrin::base::Result<std::unique_ptr<RunningBoard>>
    start(BoardConfig config, std::unique_ptr<Trace> trace, const std::string &name);
    ~RunningBoard();
    RunningBoard(const RunningBoard &) = delete;
    RunningBoard &operator=(const RunningBoard &) = delete;

    // quiet: the two lines of the set-up (the page's address, the board's name and folder)
    // are left out, so that the terminal shows the program's output and errors alone.
    void set_quiet(bool quiet) { quiet_ = quiet; }
    // Serves the front panel page and prints its address. text: the address as given;
    // console: the program's console for the page (nullptr: none), outliving the board.
    tobrin::base::Result<void> start_panel(const tobrin::base::HostPort &address,
                                           const std::string &text,
                                           panel_web::ConsoleLog *console = nullptr);
    // Prints the board's name and directory and starts the program in a process group of its
    // own, unless a signal to end came while the board was set up (signals are caught from
    // start() on, so that none is missed).
    tobrin::base::Result<void> spawn(const ProgramLaunch &launch);
    // Runs the board until the program ends, passing signals on to its group (and killing
    // the group if it does not end in time); what the program leaves of its group is ended
    // too. The program's exit status, or 128 + the signal that ended it (or that ended the
    // run before the program started).
    int wait();
    // Stops the program's group (as a signal does) when a limit passes, with a line that says
    // which; wait() then gives TIMED_OUT_STATUS. After spawn().
    void limit_run(const RunLimits &limits);
    // Stops the program's group (as a signal does) with a line that says why; wait() then
    // gives status. After spawn().
    void stop_run(const std::string &line, int status);
    // Ends the board's run (after wait): the sockets close, the models' last state stays.
    void finish();

    const Board &board() const { return board_; }
    // For a caller that runs beside the board's loop and posts into board().io_context().
    Board &board() { return board_; }
    // The program's process, once spawned.
    pid_t program() const { return child_; }
    // The signal that came to end the run (SIGTERM, SIGINT ...), or 0; any thread.
    int stop_signal() const { return stop_signal_; }

  private:
    // The directory and its sockets go when the board does.
    struct Directory {
        std::string name;
        std::string path;
        ~Directory();
    };

    RunningBoard(BoardConfig config, std::unique_ptr<Trace> trace);
    void stop_sockets();
    void wait_for_signal();
    void on_signal(const std::error_code &ec, int sig);
    void reap_children();
    void pass_on_stop(int sig);
    void stop_group(int sig);
    void end_group();
    void wait_for_group_end();
    void end_run();
    void limit_passed(const std::string &line);
    void write_info(const ProgramLaunch &launch);

    Directory dir_;
    asio::io_context io_;
    Board board_;
    std::unique_ptr<BusServer> bus_;
    std::unique_ptr<ControlServer> control_;
    std::unique_ptr<panel_web::BoardPanel> panel_;
    std::string panel_url_;
    std::string started_;      // local time the board started, for vboard list
    std::vector<int> ignored_; // the signals vboard's caller ignores
    std::optional<asio::signal_set> signals_;
    asio::steady_timer kill_timer_;
    asio::steady_timer group_timer_;
    asio::steady_timer wall_limit_;
    int stopped_status_ = 0; // a stop of vboard's own: its status; 0: none
    GroupWatchdog watchdog_;
    int terminal_ = -1;          // the controlling terminal, if any
    bool keep_terminal_ = false; // the program never gets its foreground
    bool quiet_ = false;
    bool spawned_ = false;
    std::atomic<int> stop_signal_{0};
    pid_t child_ = -1; // the program while it runs
    pid_t group_ = -1; // its process group
    bool killing_ = false;
    int status_ = 1;
};

} // namespace vboard
