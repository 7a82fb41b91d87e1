// Runs pcapp for a test in the background, so that the test can read the port from its
// "listening on" line and play boards against it while it runs.
#pragma once

#include "process_runner.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pcapp_test
{

class PcappRun
{
  public:
    // Starts pcapp with these arguments and no standard input; through `launcher` when
    // given (such as {"prlimit", "--nofile=64", "--"}).
    explicit PcappRun(const std::vector<std::string> &args,
                      const std::vector<std::string> &launcher = {});

    // The port from "pcapp: listening on ADDR:PORT"; 0 if pcapp ended or the deadline passed.
    uint16_t port(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));
    // All pcapp has written on standard error once it holds `text`; none if pcapp ended or the
    // deadline passed first.
    std::optional<std::string>
    err_once_it_says(const std::string &text,
                     std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));
    void signal(int sig) { process_.send_signal(sig); }
    testsupport::RunResult
    wait(std::chrono::milliseconds deadline = std::chrono::milliseconds(30000))
    {
        return process_.wait(deadline);
    }
    int pid() const { return process_.pid(); }

  private:
    testsupport::BackgroundProcess process_;
};

// The path of the pcapp binary under test.
std::string pcapp_path();

} // namespace pcapp_test
