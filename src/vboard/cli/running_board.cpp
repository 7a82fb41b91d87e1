// The running board: its directory, sockets and page, the program as a child process with
// the shim preloaded, signal forwarding and the tidy end.
#include "running_board.h"

#include "base/descriptor_limit.h"
#include "board_dir.h"
#include "page_url.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr auto kKillGrace = std::chrono::seconds(5);
// The signals that vboard passes on to the program.
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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
[[noreturn]] void exec_program(const ProgramLaunch &launch, const std::string &dir, pid_t parent,
                               const std::vector<int> &ignored)
{
    reset_signals(parent, ignored);
    tobrin::base::restore_descriptor_limit();
    // On the virtual clock a run must repeat exactly, and a request without data may carry
    // an address (the camera's CCM_STOP gets the record's): the program's stack and libraries
    // then stay where they were last time. Where the system refuses, addresses just vary.
    if (launch.virtual_clock) {
        int persona = personality(0xffffffff);
        if (persona != -1)
            (void)personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE);
    }

    std::string bus = dir + "/" + kBusSocketName;
    setenv("VBOARD_BUS", bus.c_str(), 1);
    setenv("VBOARD_DIR", dir.c_str(), 1);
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

RunningBoard::RunningBoard(std::string dir, BoardConfig config, std::unique_ptr<Trace> trace)
    : dir_{std::move(dir)}, board_(io_, std::move(config), std::move(trace)), kill_timer_(io_)
{
}

RunningBoard::~RunningBoard()
{
    stop_sockets();
}

Result<std::unique_ptr<RunningBoard>> RunningBoard::start(BoardConfig config,
                                                          std::unique_ptr<Trace> trace)
{
    remove_stale_board_dirs();
    std::string dir = make_board_dir();
    if (dir.empty())
        return Error{std::string("cannot make the board's directory: ") + std::strerror(errno)};
    std::unique_ptr<RunningBoard> board(
        new RunningBoard(std::move(dir), std::move(config), std::move(trace)));
    const std::string &path = board->dir_.path;
    try {
        board->bus_ = std::make_unique<BusServer>(board->board_, path + "/" + kBusSocketName);
        board->control_ =
            std::make_unique<ControlServer>(board->board_, path + "/" + kControlSocketName);
    } catch (const std::system_error &e) {
        return Error{"cannot listen in " + path + ": " + e.what()};
    }
    return board;
}

Result<void> RunningBoard::start_panel(const tobrin::base::HostPort &address,
                                       const std::string &text)
{
    // The address is printed before the program starts, so that a person or a test can
    // open the page at once.
    panel_ = std::make_unique<panel_web::BoardPanel>(board_);
    const int port = panel_->start(address.host, address.port);
    if (port < 0) {
        panel_.reset();
        return Error{"--panel: cannot listen on " + text};
    }
    std::fprintf(stderr, "vboard: front panel at %s\n",
                 tobrin::web::page_url(address.host, port).c_str());
    return {};
}

Result<void> RunningBoard::spawn(const ProgramLaunch &launch)
{
    // One signal that vboard's caller ignores (a shell's background job ignores SIGINT and
    // SIGQUIT) stays ignored, here and in the program.
    std::vector<int> ignored = ignored_signals();
    signal(SIGPIPE, SIG_IGN);
    signals_.emplace(io_, SIGCHLD);
    for (int sig : kForwarded)
        if (!contains(ignored, sig))
            signals_->add(sig);

    pid_t parent = getpid();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return Error{"cannot start " + launch.command[0] + ": " + std::strerror(errno)};
    if (child == 0)
        exec_program(launch, dir_.path, parent, ignored);
    child_ = child;
    return {};
}

int RunningBoard::wait()
{
    if (!signals_ || child_ < 0)
        return status_;
    // A SIGCHLD that came before this wait is queued by the signal set.
    signals_->async_wait([this](const std::error_code &ec, int sig) { on_signal(ec, sig); });
    io_.run();
    return status_;
}

void RunningBoard::on_signal(const std::error_code &ec, int sig)
{
    if (ec)
        return;
    if (sig == SIGCHLD) {
        int wstatus = 0;
        if (waitpid(child_, &wstatus, WNOHANG) == child_) {
            status_ = exit_status_of(wstatus);
            kill_timer_.cancel();
            io_.stop();
            return;
        }
    } else {
        // Forward the signal; a program that does not end in time is killed.
        kill(child_, sig);
        if (!forwarded_) {
            forwarded_ = true;
            kill_timer_.expires_after(kKillGrace);
            kill_timer_.async_wait([this](const std::error_code &e) {
                if (!e)
                    kill(child_, SIGKILL);
            });
        }
    }
    signals_->async_wait([this](const std::error_code &e, int s) { on_signal(e, s); });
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
