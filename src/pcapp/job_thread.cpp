// A mutex, two condition variables and a deque: the queue is short and each job is long
// beside the cost of handing it over.
#include "job_thread.h"

#include <algorithm>

namespace pcapp
{

JobThread::JobThread(std::size_t capacity)
    : capacity_(std::max<std::size_t>(1, capacity)), thread_([this] { run(); })
{
}

JobThread::~JobThread()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    not_empty_.notify_one();
    thread_.join();
}

void JobThread::push(Job job)
{
    {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [this] { return queue_.size() < capacity_; });
        queue_.push_back(std::move(job));
    }
    not_empty_.notify_one();
}

void JobThread::run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        not_empty_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopping, and nothing left to run
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        not_full_.notify_one();
        job();
        job = nullptr; // what the job holds goes before the next one waits
        lock.lock();
    }
}

} // namespace pcapp
