// Runs pcapp for an integration test: its output goes to files in a temp folder, so the
// test can read the "listening on" line while pcapp is still running.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pcapp_test
{

struct PcappResult {
    int status = -1;        // exit code, or 128 + signal
    bool timed_out = false; // killed at the deadline
    std::string out;
    std::string err;
};

class PcappRun
{
  public:
    // Starts pcapp with these arguments; `folder` holds its output files.
    PcappRun(const std::string &folder, const std::vector<std::string> &args);
    ~PcappRun();
    PcappRun(const PcappRun &) = delete;
    PcappRun &operator=(const PcappRun &) = delete;

    // The port from "pcapp: listening on ADDR:PORT"; 0 if pcapp ended or the deadline passed.
    uint16_t port(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));
    void signal(int sig);
    PcappResult wait(std::chrono::milliseconds deadline = std::chrono::milliseconds(30000));

  private:
    std::string out_path_, err_path_;
    int pid_ = -1;
    bool reaped_ = false;
    int wstatus_ = 0;
};

// The path of the pcapp binary under test.
std::string pcapp_path();

} // namespace pcapp_test
