// The running board: its directory, sockets and page, the program as a child process with
// the shim preloaded, signal forwarding and the tidy end.
#include "running_board.h"

#include "base/descriptor_limit.h"
#include "base/option_error.h"
#include "base/unique_fd.h"
#include "board_dir.h"
#include "web/page_url.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;

namespace
{

constexpr auto KILL_GRACE = std::chrono::seconds(5);
// The signals that vboard passes on to the program.
constexpr int FORWARDED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool contains(const std::vector<int> &signals, int sig)
{
    return std::find(signals.begin(), signals.end(), sig) != signals.end();
}

std::string joined_env(const char *name, const std::string &add, char sep)
{
    const char *old = std::getenv(name);
    if (!old || !old[0])
        return add;
    return std::string(old) + sep + add;
}

// In the child: a process group of its own, in the terminal's foreground if vboard held it.
void join_own_group(int terminal)
{
    setpgid(0, 0);
    if (terminal >= 0)
        terminal_give(terminal, getpid());
}

// In the child: no program outlives its board, and the program gets the signal mask and
// dispositions vboard was started with.
void reset_signals(pid_t parent, const std::vector<int> &ignored)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGPIPE})
        signal(sig, contains(ignored, sig) ? SIG_IGN : SIG_DFL);
}

// In the child: the environment of the program, then the program itself.
[[noreturn]] void exec_program(const ProgramLaunch &launch, const std::string &dir,
                               const std::string &name, pid_t parent,
                               const std::vector<int> &ignored, int terminal)
{
    join_own_group(terminal);
    reset_signals(parent, ignored);
    tobrin::base::restore_descriptor_limit();
    if (launch.stdin_fd >= 0)
        dup2(launch.stdin_fd, STDIN_FILENO);
    if (launch.stdout_fd >= 0)
        dup2(launch.stdout_fd, STDOUT_FILENO);
    if (launch.console_fd >= 0) {
        dup2(launch.console_fd, STDOUT_FILENO);
        dup2(launch.console_fd, STDERR_FILENO);
    }
    // On the virtual clock a run must repeat exactly, and a request without data may carry
    // an address (the camera's CCM_STOP gets the record's): the program's stack and libraries
    // then stay where they were last time. Where the system refuses, addresses just vary.
    if (launch.virtual_clock) {
        int persona = personality(0xffffffff);
        if (persona != -1)
            (void)personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE);
    }

    std::string bus = dir + "/" + BUS_SOCKET_NAME;
    setenv("VBOARD_BUS", bus.c_str(), 1);
    setenv("VBOARD_DIR", dir.c_str(), 1);
    setenv("VBOARD_NAME", name.c_str(), 1);
    if (!launch.shim.empty())
        setenv("LD_PRELOAD", joined_env("LD_PRELOAD", launch.shim, ':').c_str(), 1);
    // A sanitized program wants its runtime first; the shim comes before it.
    setenv("ASAN_OPTIONS", joined_env("ASAN_OPTIONS", "verify_asan_link_order=0", ':').c_str(), 1);

    std::vector<char *> argv;
    for (const auto &a : launch.command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "vboard: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// The signals among those vboard handles or passes on that its caller set to be ignored.
std::vector<int> ignored_signals()
{
    std::vector<int> ignored;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old {
        };
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            ignored.push_back(sig);
    }
    return ignored;
}

// A stop that a terminal makes (Ctrl-Z, or a read or write from the background).
bool is_terminal_stop(int sig)
{
    return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

// "2026-05-04 13:45:10" of the local time now.
std::string local_time_text()
{
    const time_t now = time(nullptr);
    struct tm local {
    };
    char text[32] = "";
    if (localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

int exit_status_of(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return 1;
}

} // namespace

RunningBoard::Directory::~Directory()
{
    remove_board_dir(path);
}

RunningBoard::RunningBoard(BoardConfig config, std::unique_ptr<Trace> trace)
    : board_(io_, std::move(config), std::move(trace)), kill_timer_(io_), group_timer_(io_),
      wall_limit_(io_)
{
    // A signal that vboard's caller ignores (a shell's background job ignores SIGINT and
    // SIGQUIT) stays ignored, here and in the program.
    ignored_ = ignored_signals();
    signal(SIGPIPE, SIG_IGN);
    signals_.emplace(io_, SIGCHLD);
    for (int sig : FORWARDED)
        if (!contains(ignored_, sig))
            signals_->add(sig);
    wait_for_signal();
}

RunningBoard::~RunningBoard()
{
    stop_sockets();
    if (child_ > 0) { // a run cut short: its program does not stay
        kill(-group_, SIGKILL);
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (terminal_foreground_is(terminal_, group_))
        terminal_give(terminal_, getpgrp());
}

Result<std::unique_ptr<RunningBoard>>
RunningBoard::start(BoardConfig config, std::unique_ptr<Trace> trace, const std::string &name)
{
    // The signals are caught before the directory exists, so that a stop during the set-up
    // still removes it.
    std::unique_ptr<RunningBoard> board(new RunningBoard(std::move(config), std::move(trace)));
    remove_stale_board_dirs();
    auto dir = make_board_dir(name);
    if (!dir)
        return Error{dir.message()};
    board->dir_.name = dir->name;
    board->dir_.path = dir->path;
    board->started_ = local_time_text();
    const std::string &path = board->dir_.path;
    try {
        board->bus_ = std::make_unique<BusServer>(board->board_, path + "/" + BUS_SOCKET_NAME);
        board->control_ =
            std::make_unique<ControlServer>(board->board_, path + "/" + CONTROL_SOCKET_NAME);
    } catch (const std::system_error &e) {
        return Error{"cannot listen in " + path + ": " + e.what()};
    }
    return board;
}

Result<void> RunningBoard::start_panel(const tobrin::base::HostPort &address,
                                       const std::string &text, panel_web::ConsoleLog *console)
{
    // The address is printed before the program starts, so that a person or a test can
    // open the page at once.
    // The page is its owner's: the key is in the address printed here (which hands the
    // browser its cookie), and command-line users read it in the board's private directory.
    const std::string key = tobrin::web::make_action_key();
    if (key.empty())
        return Error{"--panel: no random source for the page's action key"};
    const std::string key_file = dir_.path + "/" + PANEL_KEY_NAME;
    tobrin::base::UniqueFd fd(
        ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string line = key + "\n";
    if (!fd || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        fd.close() != 0)
        return Error{"cannot write " + key_file + ": " + std::strerror(errno)};
    panel_ = std::make_unique<panel_web::BoardPanel>(board_, key, console);
    const int port = panel_->start(address.host, address.port);
    if (port < 0) {
        panel_.reset();
        return tobrin::base::option_error(
            "--panel", std::string("cannot listen (") + std::strerror(-port) + ")", text);
    }
    panel_url_ = tobrin::web::page_url(address.host, port);
    if (!quiet_)
        std::fprintf(stderr, "vboard: front panel at %s\n",
                     tobrin::web::page_url(address.host, port, key).c_str());
    return {};
}

Result<void> RunningBoard::spawn(const ProgramLaunch &launch)
{
    io_.poll(); // a signal to end that came during the set-up ends the run here
    if (io_.stopped())
        return {};
    // What the program leaves behind when it ends (a child it did not wait for) comes to
    // vboard, to be ended and reaped with the rest of its group.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Which board this is, once it is set up: a failed set-up leaves no board to name.
    if (!quiet_)
        std::fprintf(stderr, "vboard: board %s in %s\n", dir_.name.c_str(), dir_.path.c_str());
    terminal_ = controlling_terminal();
    keep_terminal_ = launch.keep_terminal;
    const int foreground =
        !keep_terminal_ && terminal_foreground_is(terminal_, getpgrp()) ? terminal_ : -1;

    pid_t parent = getpid();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return Error{"cannot start " + launch.command[0] + ": " + std::strerror(errno)};
    if (child == 0)
        exec_program(launch, dir_.path, dir_.name, parent, ignored_, foreground);
    // The child does the same; whichever comes first, the group is set before it runs.
    setpgid(child, child);
    if (foreground >= 0)
        terminal_give(foreground, child);
    child_ = child;
    group_ = child;
    spawned_ = true;
    write_info(launch);
    auto watchdog = GroupWatchdog::start(group_);
    if (!watchdog)
        return Error{watchdog.message()}; // the program is killed with the board
    watchdog_ = std::move(watchdog).value();
    return {};
}

// What vboard list shows of this board; a board without it is listed by its name alone.
void RunningBoard::write_info(const ProgramLaunch &launch)
{
    std::string program;
    for (const auto &word : launch.command)
        program += (program.empty() ? "" : " ") + word;
    if (int r = write_board_info(dir_.path, {dir_.name, program, child_, started_, panel_url_});
        r != 0)
        std::fprintf(stderr, "vboard: cannot write %s in %s: %s\n", INFO_FILE_NAME,
                     dir_.path.c_str(), std::strerror(-r));
}

int RunningBoard::wait()
{
    if (!spawned_)
        return status_;
    io_.restart();
    io_.run();
    return stopped_status_ != 0 ? stopped_status_ : status_;
}

void RunningBoard::limit_run(const RunLimits &limits)
{
    if (!spawned_)
        return;
    if (limits.wall) {
        wall_limit_.expires_after(*limits.wall);
        wall_limit_.async_wait([this, text = limits.wall_text](const std::error_code &ec) {
            if (!ec)
                limit_passed("--timeout: " + text + " s of wall time have passed");
        });
    }
    if (limits.board)
        board_.set_time_limit(*limits.board, [this, text = limits.board_text] {
            limit_passed("--board-timeout: board time has reached " + text + " s");
        });
}

// A limit passed while the program runs: its group is stopped as a signal would stop it.
void RunningBoard::limit_passed(const std::string &line)
{
    stop_run(line, TIMED_OUT_STATUS);
}

void RunningBoard::stop_run(const std::string &line, int status)
{
    if (child_ < 0 || stopped_status_ != 0)
        return;
    stopped_status_ = status;
    // A report of several lines says first why, then the details.
    const std::size_t end = line.find('\n');
    std::fprintf(stderr, "vboard: %s; the program is stopped (exit status %d)%s\n",
                 line.substr(0, end).c_str(), status,
                 end == std::string::npos ? "" : line.substr(end).c_str());
    stop_group(SIGTERM);
}

void RunningBoard::wait_for_signal()
{
    signals_->async_wait([this](const std::error_code &ec, int sig) { on_signal(ec, sig); });
}

void RunningBoard::on_signal(const std::error_code &ec, int sig)
{
    if (ec)
        return;
    if (sig != SIGCHLD && stop_signal_ == 0)
        stop_signal_ = sig;
    if (sig == SIGCHLD) {
        reap_children();
    } else if (!spawned_) {
        status_ = 128 + sig; // the program will not start
        io_.stop();
        return;
    } else {
        stop_group(sig);
    }
    wait_for_signal();
}

// Every child that ended or stopped: the program, the watchdog, or what the program left.
void RunningBoard::reap_children()
{
    for (;;) {
        int wstatus = 0;
        pid_t r = waitpid(-1, &wstatus, WNOHANG | WUNTRACED);
        if (r <= 0)
            return;
        if (r == watchdog_.pid()) {
            watchdog_.reaped();
        } else if (r == child_ && WIFSTOPPED(wstatus)) {
            if (terminal_ >= 0 && is_terminal_stop(WSTOPSIG(wstatus)))
                pass_on_stop(WSTOPSIG(wstatus));
        } else if (r == child_) {
            status_ = exit_status_of(wstatus);
            child_ = -1;
            end_group();
        }
    }
}

// The terminal stopped the program (Ctrl-Z, or a read from the background): vboard's own
// group stops as it would have with the program in it, so that the shell takes over. The
// rest of the group gets the signal while vboard ignores it, then vboard raises it on its
// own thread, so that it has stopped, and been continued (fg), when raise returns, or the
// system discarded the stop (a group that no shell can continue). Then the program's group
// gets the terminal back, if vboard's group holds it, and goes on.
void RunningBoard::pass_on_stop(int sig)
{
    if (terminal_foreground_is(terminal_, group_))
        terminal_give(terminal_, getpgrp());
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {
    };
    sigaction(sig, &ignore, &before);
    kill(0, sig);
    sigaction(sig, &before, nullptr);
    raise(sig);
    if (!keep_terminal_ && terminal_foreground_is(terminal_, getpgrp()))
        terminal_give(terminal_, group_);
    kill(-group_, SIGCONT);
}

// Passes a signal on to the program's group; a group that does not end in time is killed.
void RunningBoard::stop_group(int sig)
{
    kill(-group_, sig);
    if (killing_)
        return;
    killing_ = true;
    kill_timer_.expires_after(KILL_GRACE);
    kill_timer_.async_wait([this](const std::error_code &e) {
        if (!e)
            kill(-group_, SIGKILL);
    });
}

// The program has ended. What is left of its group (a background child) is asked to end,
// then killed after the same grace; the run ends once the group is empty.
void RunningBoard::end_group()
{
    if (terminal_foreground_is(terminal_, group_))
        terminal_give(terminal_, getpgrp());
    if (!group_alive(group_))
        return end_run();
    kill(-group_, SIGTERM);
    kill(-group_, SIGCONT); // a stopped one acts on it too
    if (!killing_) {
        killing_ = true;
        kill_timer_.expires_after(KILL_GRACE);
        kill_timer_.async_wait([this](const std::error_code &e) {
            if (!e)
                kill(-group_, SIGKILL);
        });
    }
    wait_for_group_end();
}

void RunningBoard::wait_for_group_end()
{
    group_timer_.expires_after(std::chrono::milliseconds(10));
    group_timer_.async_wait([this](const std::error_code &e) {
        if (e)
            return;
        reap_children();
        if (group_alive(group_))
            return wait_for_group_end();
        end_run();
    });
}

void RunningBoard::end_run()
{
    wall_limit_.cancel();
    kill_timer_.cancel();
    group_timer_.cancel();
    watchdog_.release();
    io_.stop();
}

void RunningBoard::finish()
{
    stop_sockets();
    board_.finish();
}

void RunningBoard::stop_sockets()
{
    if (bus_)
        bus_->stop();
    if (control_)
        control_->stop();
}

} // namespace vboard
