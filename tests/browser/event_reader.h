// Reads a server-sent event stream on a thread of its own, for the server tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace webtest
{

// One block of the stream, up to its blank line. Several "data: " lines are joined with nothing
// between them, so "data: a" and "data: b" give "ab".
struct Event {
    std::string name;
    std::string data;
};

// The receiving thread queues events and records the end, while the test's thread takes them out.
// Both work under mutex_, and changed_ wakes a waiting test.
class EventReader
{
  public:
    // key: the page's, sent as its owner does; none for a stranger.
    EventReader(int port, const std::string &path, const std::string &key = {})
        : client_("127.0.0.1", port)
    {
        client_.set_read_timeout(std::chrono::seconds(5));
        if (!key.empty())
            client_.set_default_headers({{"X-Action-Key", key}});
        // Started in the constructor's body, after the members declared below thread_ are
        // initialised, since the thread uses them at once.
        thread_ = std::thread([this, path] {
            auto result = client_.Get(path, [this](const char *data, std::size_t size) {
                std::lock_guard lock(mutex_);
                buffer_.append(data, size);
                split_events();
                changed_.notify_all();
                // Returning false makes httplib give up the Get. stopping_ is looked at only when
                // bytes arrive, so a silent stream delays the destructor's join.
                return !stopping_;
            });
            std::lock_guard lock(mutex_);
            ended_ = true;
            // -1 stands for a Get that failed or was cancelled, even if a response had begun.
            status_ = result ? result->status : -1;
            changed_.notify_all();
        });
    }
    ~EventReader()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        thread_.join(); // the heartbeat or the server's stop wakes the receiver
    }

    // The next event, or nullopt when none comes within the timeout.
    std::optional<Event> next(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
    {
        std::unique_lock lock(mutex_);
        // The end of the stream also wakes the wait, but events queued before it are still handed
        // out first.
        if (!changed_.wait_for(lock, timeout, [this] { return !events_.empty() || ended_; }) ||
            events_.empty())
            return std::nullopt;
        Event e = std::move(events_.front());
        events_.pop_front();
        return e;
    }

    // True once the stream has ended, within the timeout.
    bool ended(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return ended_; });
    }
    // 0 until the stream has ended, so wait with ended() before reading it.
    int status()
    {
        std::lock_guard lock(mutex_);
        return status_;
    }

  private:
    void split_events()
    {
        // A chunk may stop anywhere in an event; an incomplete block stays in buffer_ until a
        // later chunk brings its blank line.
        for (auto end = buffer_.find("\n\n"); end != std::string::npos;
             end = buffer_.find("\n\n")) {
            const std::string block = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            Event e;
            std::size_t pos = 0;
            // For the block "event: a" no line end is found, so eol is 8, pos becomes 9 and the
            // loop stops.
            while (pos <= block.size()) {
                auto eol = block.find('\n', pos);
                if (eol == std::string::npos)
                    eol = block.size();
                const std::string line = block.substr(pos, eol - pos);
                if (line.rfind("event: ", 0) == 0)
                    e.name = line.substr(7);
                else if (line.rfind("data: ", 0) == 0)
                    e.data += line.substr(6);
                pos = eol + 1;
            }
            // Blocks without a name, such as heartbeat comments, are dropped.
            if (!e.name.empty())
                events_.push_back(std::move(e));
        }
    }

    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::deque<Event> events_;
    bool stopping_ = false;
    bool ended_ = false;
    int status_ = 0;
};

} // namespace webtest
