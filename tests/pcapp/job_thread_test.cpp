// The job thread that saves frames: jobs in order, a queue that makes the one who queues
// wait when it is full, and the jobs still queued run before it ends.
#include "job_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using pcapp::JobThread;
using namespace std::chrono_literals;

namespace
{

// A door the jobs wait at until the test opens it.
class Gate
{
  public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

} // namespace

TEST(JobThread, RunsJobsInTheOrderQueuedAndFinishesThemBeforeItEnds)
{
    std::vector<int> ran; // touched by the job thread only, read after it has ended
    {
        JobThread jobs(100);
        for (int i = 0; i < 50; ++i)
            jobs.push([&ran, i] { ran.push_back(i); });
    }
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ran[static_cast<size_t>(i)], i);
}

TEST(JobThread, AFullQueueMakesTheOneWhoQueuesWait)
{
    Gate gate;
    std::atomic<int> ran{0};
    JobThread jobs(2);
    jobs.push([&] {
        gate.wait();
        ++ran;
    });
    // The first job runs (and waits at the gate); two more fill the queue.
    jobs.push([&] { ++ran; });
    jobs.push([&] { ++ran; });
    std::atomic<bool> queued{false};
    std::thread late([&] {
        jobs.push([&] { ++ran; });
        queued = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(queued) << "a fourth job found room while two were waiting";
    EXPECT_EQ(ran, 0);
    gate.open();
    late.join();
    EXPECT_TRUE(queued);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (ran < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran, 4) << "no job is dropped";
}
