// A thread of its own that runs jobs one at a time in the order they were queued, behind a
// queue of bounded length: the frame checks and the saving of frames run on such threads, off
// the threads that receive frames.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pcapp
{

class JobThread
{
  public:
    using Job = std::function<void()>;

    // capacity: the most jobs that wait at once (at least 1).
    explicit JobThread(std::size_t capacity);
    // Runs the jobs still queued, then ends the thread.
    ~JobThread();
    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;

    // Queues a job; while `capacity` jobs wait already, waits for room first. Any thread but
    // this one's own.
    void push(Job job);

  private:
    void run();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once the members it uses exist
};

} // namespace pcapp
