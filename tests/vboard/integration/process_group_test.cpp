// The program and everything it starts form one process group, and every end of the board
// reaches all of it: a signal to vboard, a kill of vboard itself, the program's own end. A
// stop during the set-up leaves no directory, and the directories that kills left are
// removed. On a terminal the program's group has the foreground: it reads the terminal and
// gets its Ctrl-C and Ctrl-Z as it would without the board.
#include "vboard_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::BackgroundProcess;
using vboardtest::dir_has_boards;
using vboardtest::RunOptions;
using vboardtest::TempDir;
using vboardtest::wait_for;

namespace
{

using namespace std::chrono_literals;

// Gone: no such process, or only its exit status is left (a zombie nobody reaped yet).
bool process_gone(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() &&
           (text[paren + 2] == 'Z' || text[paren + 2] == 'X');
}

// The process id a probe wrote with its pidto step, once it is there.
pid_t pid_from(const std::string &path)
{
    pid_t pid = -1;
    wait_for([&] {
        std::ifstream f(path);
        return static_cast<bool>(f >> pid);
    });
    return pid;
}

// The names in the boards' folder of a TMPDIR.
std::vector<std::string> board_dirs(const std::string &tmpdir)
{
    std::vector<std::string> dirs;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(vboardtest::boards_folder(tmpdir), ec))
        dirs.push_back(e.path().filename().string());
    return dirs;
}

std::string quoted(const std::string &s)
{
    return "'" + s + "'";
}

TEST(ProgramGroup, EveryStopOfTheBoardEndsTheProgramsChildrenToo)
{
    // The program is a shell whose child is the probe: the probe must go with the board,
    // and the shell must not go on to its next command.
    struct Case {
        const char *name;
        int sig;
        bool tidy; // vboard removes its directory
    } cases[] = {{"sigterm", SIGTERM, true}, {"sigint", SIGINT, true}, {"sigkill", SIGKILL, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string pid_file = dir.file("probe.pid");
        const RunOptions o = vboardtest::boards_in(dir.path());
        BackgroundProcess board(
            {VBOARD_BIN, "run", "--", "/bin/sh", "-c",
             quoted(PROBE_BIN) + " open:lcd pidto:" + pid_file + " pause; echo the shell went on"},
            o);
        const pid_t probe = pid_from(pid_file);
        ASSERT_GT(probe, 0);
        kill(board.pid(), c.sig);
        auto r = board.wait(15s);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 128 + c.sig) << r.err;
        EXPECT_EQ(r.out.find("the shell went on"), std::string::npos) << r.out;
        EXPECT_TRUE(wait_for([&] { return process_gone(probe); })) << "the probe still runs";
        if (c.tidy) {
            EXPECT_FALSE(dir_has_boards(dir.path()));
        }
    }
}

TEST(ProgramGroup, WhatTheProgramLeavesRunningEndsWithIt)
{
    // The shell starts the probe in the background and exits: the board ends the probe,
    // asking first, and killing one that ignores the request after the grace of 5 s.
    struct Case {
        const char *name;
        const char *start;
    } cases[] = {{"ends_when_asked", ""}, {"ignores_sigterm", "trap '' TERM; "}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string pid_file = dir.file("probe.pid");
        const RunOptions o = vboardtest::boards_in(dir.path());
        const std::string script = std::string("(") + c.start + "exec " + quoted(PROBE_BIN) +
                                   " pidto:" + pid_file + " pause) & while [ ! -s " + pid_file +
                                   " ]; do sleep 0.01; done; exit 3";
        auto r = testsupport::run_process({VBOARD_BIN, "run", "--", "/bin/sh", "-c", script}, o);
        EXPECT_EQ(r.status, 3) << r.err;
        const pid_t probe = pid_from(pid_file);
        ASSERT_GT(probe, 0);
        EXPECT_TRUE(process_gone(probe)) << "the probe outlived its board";
        EXPECT_FALSE(dir_has_boards(dir.path()));
    }
}

TEST(ProgramGroup, ASignalWhileTheBoardIsSetUpLeavesNoDirectory)
{
    // Signals at moments spread over the set-up (the front panel's thread pool makes it
    // take a few milliseconds): every run ends tidily, whether the program had started.
    TempDir dir;
    const RunOptions o = vboardtest::boards_in(dir.path());
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        BackgroundProcess board({VBOARD_BIN, "run", "--panel", "127.0.0.1:0", "--", "sleep", "5"},
                                o);
        std::this_thread::sleep_for(std::chrono::microseconds(250 * i));
        kill(board.pid(), SIGTERM);
        auto r = board.wait(15s);
        EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
        EXPECT_FALSE(dir_has_boards(dir.path())) << "left by the run stopped after " << i;
        for (const auto &left : board_dirs(dir.path()))
            std::filesystem::remove_all(vboardtest::boards_folder(dir.path()) + "/" + left);
    }
}

TEST(ProgramGroup, DirectoriesThatKillsLeftAreRemovedByTheNextRun)
{
    TempDir dir;
    const std::string folder = vboardtest::boards_folder(dir.path());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    auto make = [&](const std::string &name, mode_t mode, const std::vector<std::string> &files,
                    std::chrono::seconds age) {
        const std::string path = folder + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), mode), 0);
        chmod(path.c_str(), mode);
        for (const auto &f : files)
            std::ofstream(path + "/" + f) << "x";
        const timespec when[2] = {{time(nullptr) - age.count(), 0},
                                  {time(nullptr) - age.count(), 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), when, 0), 0);
    };
    make("empty1", 0700, {}, 60s);        // killed right after it was made
    make("bus001", 0700, {"bus"}, 60s);   // killed before its control socket
    make("young1", 0700, {}, 0s);         // a board being set up now
    make("notes1", 0700, {"notes"}, 60s); // holds something not a board's
    make("share1", 0755, {}, 60s);        // not private: not a board of ours
    const RunOptions o = vboardtest::boards_in(dir.path());
    auto r = testsupport::run_process({VBOARD_BIN, "run", "--", "true"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    auto left = board_dirs(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes1", "share1", "young1"}));
}

// A command on a new pseudo-terminal, as its session's controlling process: what a user at a
// terminal would see, and the keys they would type.
class TerminalRun
{
  public:
    explicit TerminalRun(const std::vector<std::string> &argv, const std::string &tmpdir)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        const std::string slave = ptsname(master_);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            int fd = ::open(slave.c_str(), O_RDWR);
            ioctl(fd, TIOCSCTTY, 0);
            for (int std_fd = 0; std_fd < 3; ++std_fd)
                dup2(fd, std_fd);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            unsetenv("XDG_RUNTIME_DIR");
            std::vector<char *> args;
            for (const auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }

    ~TerminalRun()
    {
        if (pid_ > 0 && !reaped_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    bool started() const { return pid_ > 0; }
    void type(const std::string &keys) { (void)!::write(master_, keys.data(), keys.size()); }

    // Reads what the terminal shows until text has appeared.
    bool shows(const std::string &text, std::chrono::milliseconds limit = 10s)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (screen_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[512];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                return false; // the session ended
            screen_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // The exit status, or -1 if the command did not end within 10 s.
    int status()
    {
        int wstatus = 0;
        if (!wait_for([&] { return waitpid(pid_, &wstatus, WNOHANG) == pid_; }))
            return -1;
        reaped_ = true;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

    const std::string &screen() const { return screen_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string screen_;
};

TEST(ProgramGroup, OnATerminalTheProgramReadsItAndGetsItsKeys)
{
    TempDir dir;
    const struct {
        const char *what;
        const char *typed;
        int status;
        bool reads_on; // the program gets past its read
    } cases[] = {
        {"a line typed reaches the program", "hello\n", 0, true},
        {"Ctrl-C ends the program and the board", "\x03", 128 + SIGINT, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TerminalRun run({VBOARD_BIN, "run", "--", "/bin/sh", "-c",
                         "echo ready; read line; echo \"read [$line]\""},
                        dir.path());
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.shows("ready")) << run.screen();
        run.type(c.typed);
        if (c.reads_on) {
            EXPECT_TRUE(run.shows("read [hello]")) << run.screen();
        }
        EXPECT_EQ(run.status(), c.status) << run.screen();
        EXPECT_EQ(run.screen().find("read [") != std::string::npos, c.reads_on) << run.screen();
    }
    EXPECT_FALSE(dir_has_boards(dir.path()));
}

TEST(ProgramGroup, CtrlZStopsTheBoardForTheShellAndFgGoesOn)
{
    // A shell with job control: Ctrl-Z gives it back the terminal with vboard's job
    // stopped (148: SIGTSTP), and fg lets the program read on.
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "no /bin/bash for a shell with job control";
    TempDir dir;
    const std::string script = quoted(VBOARD_BIN) +
                               " run -- /bin/sh -c 'echo ready; read x; echo \"got $x\"'; "
                               "echo \"stopped $?\"; fg >/dev/null; echo \"ended $?\"";
    TerminalRun run({"/bin/bash", "-m", "-c", script}, dir.path());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.shows("ready")) << run.screen();
    run.type("\x1a");
    ASSERT_TRUE(run.shows("stopped 148")) << run.screen();
    run.type("hi\n");
    EXPECT_TRUE(run.shows("got hi")) << run.screen();
    EXPECT_TRUE(run.shows("ended 0")) << run.screen();
    EXPECT_EQ(run.status(), 0) << run.screen();
    EXPECT_FALSE(dir_has_boards(dir.path()));
}

} // namespace
