// The program's process group: the watchdog that ends it when vboard is killed, and the
// terminal's foreground.
#include "program_group.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;

namespace
{

// What the watchdog hears from vboard: the system sends the first when vboard dies, vboard
// sends the second at a tidy end.
constexpr int BOARD_GONE = SIGUSR1;
constexpr int RELEASED = SIGUSR2;

// The watchdog itself, in the forked child of a process that may have threads: only calls
// that are safe after fork. It leaves vboard's process group, so that a kill of that group
// (a shell's kill %1) leaves it to do its work, ignores every signal a terminal or a caller
// sends, holds no descriptor, and waits for one of vboard's two words.
[[noreturn]] void watch_group(pid_t board, pid_t group)
{
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    struct sigaction fallback {
    };
    fallback.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
        sigaction(sig, &ignore, nullptr);
    sigaction(SIGCHLD, &fallback, nullptr);
    sigset_t words;
    sigemptyset(&words);
    sigaddset(&words, BOARD_GONE);
    sigaddset(&words, RELEASED);
    sigprocmask(SIG_SETMASK, &words, nullptr);
    setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    for (int std_fd = 0; std_fd < 3; ++std_fd)
        if (null >= 0)
            dup2(null, std_fd);
    close_range(3, ~0u, 0);

    prctl(PR_SET_PDEATHSIG, BOARD_GONE);
    bool gone = getppid() != board; // it went before the word could be asked for
    while (!gone) {
        siginfo_t info;
        int sig = sigwaitinfo(&words, &info);
        if (sig < 0 || info.si_pid != board)
            continue; // interrupted, or not from vboard
        if (sig == RELEASED)
            _exit(0);
        gone = true;
    }
    kill(-group, SIGKILL); // vboard went without a word: nothing of its program stays
    _exit(0);
}

} // namespace

Result<GroupWatchdog> GroupWatchdog::start(pid_t group)
{
    const pid_t board = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return Error{std::string("cannot start the watchdog: ") + std::strerror(errno)};
    if (pid == 0)
        watch_group(board, group);
    return GroupWatchdog(pid);
}

GroupWatchdog::~GroupWatchdog()
{
    release();
}

GroupWatchdog::GroupWatchdog(GroupWatchdog &&other) noexcept : pid_(std::exchange(other.pid_, -1))
{
}

GroupWatchdog &GroupWatchdog::operator=(GroupWatchdog &&other) noexcept
{
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

void GroupWatchdog::release()
{
    if (pid_ <= 0)
        return;
    kill(pid_, RELEASED);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

int controlling_terminal()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (isatty(fd) && tcgetpgrp(fd) > 0)
            return fd;
    return -1;
}

bool terminal_foreground_is(int terminal, pid_t group)
{
    return terminal >= 0 && tcgetpgrp(terminal) == group;
}

void terminal_give(int terminal, pid_t group)
{
    // A process group in the background may take the terminal only with SIGTTOU blocked.
    sigset_t ttou;
    sigset_t old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    (void)tcsetpgrp(terminal, group);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool group_alive(pid_t group)
{
    return group > 1 && (kill(-group, 0) == 0 || errno == EPERM);
}

} // namespace vboard
