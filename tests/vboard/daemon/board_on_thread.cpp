// The daemon on a thread: made on the caller's thread, run and stopped on its own.
#include "board_on_thread.h"

#include "allocation_count.h"

#include <future>

namespace vboardtest
{

BoardOnThread::BoardOnThread(vboard::BoardConfig config, const std::string &bus_path,
                             bool count_allocations, std::unique_ptr<vboard::Trace> trace)
    : work_(asio::make_work_guard(io_)), board_(io_, std::move(config), std::move(trace)),
      bus_(std::make_unique<vboard::BusServer>(board_, bus_path))
{
    thread_ = std::thread([this, count_allocations] {
        count_allocations_here(count_allocations);
        io_.run();
    });
}

BoardOnThread::~BoardOnThread()
{
    // The bus closes on the loop, as everything of the board happens there.
    std::promise<void> stopped;
    asio::post(io_, [&] {
        count_allocations_here(false);
        bus_->stop();
        stopped.set_value();
    });
    stopped.get_future().wait();
    work_.reset();
    io_.stop();
    thread_.join();
}

} // namespace vboardtest
