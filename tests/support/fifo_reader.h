// A FIFO made in a test's folder and read on a thread: the reader is there from the start (so
// a program that opens the FIFO without waiting finds it), and everything written to it is
// kept until its last writer closes it, or a deadline passes.
#pragma once

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport
{

class FifoReader
{
  public:
    explicit FifoReader(const std::string &path,
                        std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path;
        thread_ = std::thread([this, deadline] { read_all(deadline); });
    }
    ~FifoReader()
    {
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;

    // All that was written, once the writer has closed the FIFO (or the deadline passed).
    std::string text()
    {
        if (thread_.joinable())
            thread_.join();
        return text_;
    }

  private:
    // Until a writer has come and gone: an end of file before any byte came may be only that
    // no writer has opened the FIFO yet.
    void read_all(std::chrono::milliseconds deadline)
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        bool written = false;
        while (fd_ >= 0 && std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) < 0 && errno != EINTR)
                return;
            char buf[65536];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                text_.append(buf, static_cast<std::size_t>(n));
                written = true;
            } else if (n == 0 && (written || (p.revents & POLLHUP))) {
                return;
            } else if (n == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::string text_;
};

} // namespace testsupport
