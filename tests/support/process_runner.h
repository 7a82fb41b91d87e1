// Runs a program for a test: feeds its standard input, collects its standard output and
// error, and kills its whole process group if it outlives a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport
{

struct RunResult {
    int status = -1;        // exit code, or 128 + signal number
    bool timed_out = false; // the deadline passed and the process group was killed
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string stdin_text; // written, then standard input is closed
    std::chrono::milliseconds timeout{30000};
    std::vector<std::string> env; // extra NAME=VALUE entries
    std::string cwd;              // empty: the test's own
};

RunResult run_process(const std::vector<std::string> &argv, const RunOptions &options = {});

// A program started in the background, for tests that talk to it while it runs.
// The destructor kills its process group and reaps it.
class BackgroundProcess
{
  public:
    explicit BackgroundProcess(const std::vector<std::string> &argv,
                               const RunOptions &options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;

    // Writes to the program's standard input; close_stdin() ends it.
    void write_stdin(const std::string &text);
    void close_stdin();
    // Collects what the program writes until seen(out, err) holds for all it wrote so far;
    // false when the program closes its outputs first or the time is up.
    bool wait_for_output(const std::function<bool(const std::string &, const std::string &)> &seen,
                         std::chrono::milliseconds timeout);
    // Waits for the end (killing the group at the deadline) and gives all it wrote.
    RunResult wait(std::chrono::milliseconds timeout = std::chrono::milliseconds{30000});
    void send_signal(int sig);
    int pid() const { return pid_; }

  private:
    enum class Pumped { ended, seen, timed_out };
    Pumped pump(std::chrono::steady_clock::time_point deadline, const std::function<bool()> &seen);

    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    bool out_open_ = true;
    bool err_open_ = true;
    std::string out_;
    std::string err_;
};

// The lines of a text file, without their line ends.
std::vector<std::string> read_lines(const std::string &path);
std::string read_file(const std::string &path);

// A fresh directory for one test, removed with everything in it at the end.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes bytes to a file of the directory and gives its path.
    std::string write(const std::string &name, const std::string &bytes) const;

  private:
    std::string path_;
};

} // namespace testsupport
