// Where a page's connections wait, costing no thread, until their whole request has come.
// Only a request that has arrived whole (its head, and its body up to the page's limit) is
// handed to a worker thread, so clients that send slowly cannot hold the workers: one that
// has not sent its request within the deadline is answered 408 and closed, and under
// pressure the oldest waiting connections give way to new ones, first those of the client
// that holds the most, so that no client keeps more than its share.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tobrin::web
{

struct GateLimits {
    // The time a client has to send its whole request, from its connection on.
    std::chrono::milliseconds request_time{5000};
    // Connections of one client address, waiting and being served.
    std::size_t per_client = 64;
    // Connections waiting, of all clients.
    std::size_t waiting = 256;
    // The largest request head, and the largest body waited for.
    std::size_t head_bytes = 8192;
    std::size_t body_bytes = 64 * 1024;
};

class ConnectionGate
{
  public:
    // Serves one connection on a worker: the descriptor (blocking, to be closed by serve)
    // and the bytes of it already read, the whole request.
    using Serve = std::function<void(int fd, std::string received)>;

    ConnectionGate(GateLimits limits, std::size_t workers, Serve serve);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate &) = delete;
    ConnectionGate &operator=(const ConnectionGate &) = delete;

    // Takes a newly accepted connection; any thread.
    void admit(int fd);
    // Closes the waiting connections and lets the workers finish theirs.
    void stop();

  private:
    struct Waiting {
        int fd;
        std::string client;
        std::chrono::steady_clock::time_point deadline;
        std::string received;
    };

    void run();
    void take_new();
    void make_room_for(const std::string &client);
    void read_from(std::size_t index);
    void hand_over(std::size_t index);
    void drop(std::size_t index, bool tell_late);
    std::size_t waiting_of(const std::string &client) const;
    std::size_t active_of(const std::string &client);
    int poll_timeout_ms() const;

    const GateLimits limits_;
    const Serve serve_;
    int wake_fd_ = -1;

    std::mutex mutex_; // guards incoming_, active_ and stopping_
    std::vector<int> incoming_;
    std::map<std::string, std::size_t> active_; // by client: connections handed to workers
    bool stopping_ = false;

    std::vector<Waiting> waiting_; // the gate's thread alone, oldest first
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::thread thread_;
};

// The kind of request data that has come so far.
enum class RequestProgress { partial, whole, too_large };

// Whether data holds a whole request: a head that ends in an empty line, and as many body
// bytes as its Content-Length gives. A body larger than body_bytes, or one sent in chunks,
// counts as whole at the end of the head (the server refuses or reads it itself); a head
// longer than head_bytes without its end is too large.
RequestProgress request_progress(std::string_view data, std::size_t head_bytes,
                                 std::size_t body_bytes);

} // namespace tobrin::web
