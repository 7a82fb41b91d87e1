// fork/exec with standard output and error sent to files; waits poll with a deadline.
#include "pcapp_runner.h"

#include "process_runner.h"

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pcapp_test
{

std::string pcapp_path()
{
    return PCAPP_BIN;
}

PcappRun::PcappRun(const std::string &folder, const std::vector<std::string> &args)
    : out_path_(folder + "/pcapp.out"), err_path_(folder + "/pcapp.err")
{
    std::vector<std::string> argv{pcapp_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> argp;
    for (auto &a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0)
        throw std::runtime_error("cannot create the output files of pcapp");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argp[0], argp.data());
        _exit(127);
    }
    ::close(out);
    ::close(err);
}

PcappRun::~PcappRun()
{
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

uint16_t PcappRun::port(std::chrono::milliseconds deadline)
{
    static const std::regex line(R"(pcapp: listening on .*:([0-9]+)\n)");
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        std::smatch m;
        std::string err = testsupport::read_file(err_path_);
        if (std::regex_search(err, m, line))
            return static_cast<uint16_t>(std::stoi(m[1]));
        if (!reaped_ && waitpid(pid_, &wstatus_, WNOHANG) == pid_)
            reaped_ = true;
        if (reaped_)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

void PcappRun::signal(int sig)
{
    if (!reaped_)
        kill(pid_, sig);
}

PcappResult PcappRun::wait(std::chrono::milliseconds deadline)
{
    PcappResult r;
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!reaped_) {
        if (waitpid(pid_, &wstatus_, WNOHANG) == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            r.timed_out = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &wstatus_, 0);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus_))
        r.status = WEXITSTATUS(wstatus_);
    else if (WIFSIGNALED(wstatus_))
        r.status = 128 + WTERMSIG(wstatus_);
    r.out = testsupport::read_file(out_path_);
    r.err = testsupport::read_file(err_path_);
    return r;
}

} // namespace pcapp_test
