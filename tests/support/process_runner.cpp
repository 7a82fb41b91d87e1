// Process handling for the tests: pipes, a poll loop with a deadline, group kill.
#include "process_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with its three standard streams on pipes and in a process group of its own,
// then gathers its output in memory. spawn does the fork and hands the pipe ends to
// BackgroundProcess, whose pump does the reading for both wait_for_output and wait. wait closes
// standard input, pumps to the end or the deadline, and reaps the process; the destructor kills
// and reaps it if wait never did. File helpers and a self-removing temporary directory complete
// the set.
extern char **environ;

namespace testsupport
{
namespace
{

void set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL (9) gives 137.
int decode_status(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

int spawn(const std::vector<std::string> &argv, const RunOptions &options, int &in_fd, int &out_fd,
          int &err_fd)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // With O_CLOEXEC the started program keeps only the dup2 copies on 0, 1 and 2. A stray copy of
    // its own input's write end would keep it from ever seeing end of file.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> env_strings;
    for (char **e = environ; *e; ++e)
        env_strings.emplace_back(*e);
    for (const auto &extra : options.env) {
        // The name keeps its "=", so "A=1" replaces "A=0" but leaves "AB=0" alone.
        auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env_strings, [&](const std::string &s) { return s.rfind(name, 0) == 0; });
        env_strings.push_back(extra);
    }
    std::vector<char *> envp;
    for (auto &s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // The pointer arrays point into args and env_strings, so these must stay unchanged until
    // execve has used them.
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (auto &s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Done here and again in the parent, so the group exists whichever runs first; kill with a
        // negative pid relies on it.
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // There is no PATH search: argv[0] must be a path. This returns only on failure, reported
        // as 127, while a failed chdir gives 126.
        execve(argp[0], argp.data(), envp.data());
        dprintf(2, "cannot run %s: %s\n", argp[0], strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);
    // The parent must drop the child's ends, or its own copies of the write ends would keep the
    // output pipes from reaching end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    in_fd = in_pipe[1];
    out_fd = out_pipe[0];
    err_fd = err_pipe[0];
    set_nonblocking(out_fd);
    set_nonblocking(err_fd);
    return pid;
}

} // namespace

RunResult run_process(const std::vector<std::string> &argv, const RunOptions &options)
{
    BackgroundProcess p(argv, options);
    return p.wait(options.timeout);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv,
                                     const RunOptions &options)
{
    // Applies to the whole test program: writing to a program that has gone then fails with an
    // error that write_stdin handles. The started program inherits the setting.
    signal(SIGPIPE, SIG_IGN);
    pid_ = spawn(argv, options, in_fd_, out_fd_, err_fd_);
    if (!options.stdin_text.empty())
        write_stdin(options.stdin_text);
}

BackgroundProcess::~BackgroundProcess()
{
    // After wait has reaped the process its pid may belong to another one, so it must not be
    // signalled.
    if (!reaped_ && pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_fd_, out_fd_, err_fd_})
        if (fd >= 0)
            close(fd);
}

void BackgroundProcess::write_stdin(const std::string &text)
{
    size_t done = 0;
    // Ends quietly when the program no longer reads, and does nothing once standard input is
    // closed.
    while (in_fd_ >= 0 && done < text.size()) {
        ssize_t w = ::write(in_fd_, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
}

void BackgroundProcess::close_stdin()
{
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
}

void BackgroundProcess::send_signal(int sig)
{
    // Reaches the program alone, unlike the kills of the whole group elsewhere.
    if (!reaped_)
        kill(pid_, sig);
}

// Drains standard output and error until both end, seen() holds or the deadline passes.
BackgroundProcess::Pumped BackgroundProcess::pump(std::chrono::steady_clock::time_point deadline,
                                                  const std::function<bool()> &seen)
{
    while (out_open_ || err_open_) {
        // Asked before polling, so output collected by an earlier call can satisfy it without a
        // wait.
        if (seen && seen())
            return Pumped::seen;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Pumped::timed_out;
        // poll skips an entry with a negative descriptor, which leaves out a stream that has
        // ended.
        pollfd fds[2] = {{out_open_ ? out_fd_ : -1, POLLIN, 0},
                         {err_open_ ? err_fd_ : -1, POLLIN, 0}};
        // One wait lasts at most a second before the deadline is looked at again: 2500 ms left
        // means waits of about 1000, 1000 and 500.
        int n = poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (n < 0 && errno != EINTR)
            return Pumped::timed_out;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come without POLLIN; the read then returns 0 and marks the stream as
            // ended. After an interrupted poll revents is still 0, so both are passed over.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0)
                (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EAGAIN && errno != EINTR))
                (i == 0 ? out_open_ : err_open_) = false;
        }
    }
    // The last output may have come just before the end, so the condition gets one more look.
    return seen && seen() ? Pumped::seen : Pumped::ended;
}

bool BackgroundProcess::wait_for_output(
    const std::function<bool(const std::string &, const std::string &)> &seen,
    std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Nothing is consumed: a later call sees the output from the start again, and old text can
    // match.
    return pump(deadline, [&] { return seen(out_, err_); }) == Pumped::seen;
}

RunResult BackgroundProcess::wait(std::chrono::milliseconds timeout)
{
    RunResult result;
    // A program that reads its input to the end would otherwise not finish.
    close_stdin();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (pump(deadline, {}) == Pumped::timed_out) {
        result.timed_out = true;
        kill(-pid_, SIGKILL);
    }
    // Outputs ended; the process itself may still be finishing.
    int wstatus = 0;
    while (true) {
        pid_t r = waitpid(pid_, &wstatus, 0);
        if (r == pid_ || (r < 0 && errno != EINTR))
            break;
    }
    reaped_ = true;
    result.status = decode_status(wstatus);
    result.out = std::move(out_);
    result.err = std::move(err_);
    return result;
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the X characters, so it needs a string of its own to
    // change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tobrin-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

std::string TempDir::write(const std::string &name, const std::string &bytes) const
{
    const std::string p = file(name);
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

} // namespace testsupport
