// The board's daemon (its board and bus) on a thread of its own in this process, for tests
// and benchmarks that look at the daemon itself while a program runs on it.
#pragma once

#include "board.h"
#include "bus_server.h"

#include <asio.hpp>
#include <memory>
#include <string>
#include <thread>

namespace vboardtest
{

class BoardOnThread
{
  public:
    // A board of config whose bus listens at bus_path; its loop runs on its own thread, which
    // counts its allocations (allocation_count.h) when count_allocations.
    BoardOnThread(vboard::BoardConfig config, const std::string &bus_path, bool count_allocations,
                  std::unique_ptr<vboard::Trace> trace = nullptr);
    ~BoardOnThread();
    BoardOnThread(const BoardOnThread &) = delete;
    BoardOnThread &operator=(const BoardOnThread &) = delete;

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    vboard::Board board_;
    std::unique_ptr<vboard::BusServer> bus_;
    std::thread thread_;
};

} // namespace vboardtest
