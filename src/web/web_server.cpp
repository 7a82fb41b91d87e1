// The server thread: binds, then accepts until stop(); every connection goes through the gate
// and is served, one request, on a worker.
#include "web_server.h"

#include "connection_gate.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tobrin::web
{

namespace
{

constexpr std::size_t PAYLOAD_BYTES = 64 * 1024;

// Runs each task at once: the accept loop's hand-over to the gate, which is quick.
class AtOnce : public httplib::TaskQueue
{
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

void address_of(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len)
                       : getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ip.clear();
    port = 0;
    if (r != 0)
        return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// One connection being served: first the request bytes the gate read, then the socket, each
// read and write waiting at most the timeout.
class GatedStream : public httplib::Stream
{
  public:
    GatedStream(int fd, std::string received) : fd_(fd), received_(std::move(received)) {}

    bool is_readable() const override { return at_ < received_.size() || ready(POLLIN); }
    bool is_writable() const override { return ready(POLLOUT); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (at_ < received_.size()) {
            const size_t n = std::min(size, received_.size() - at_);
            received_.copy(ptr, n, at_);
            at_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!ready(POLLIN))
            return -1;
        ssize_t n;
        do
            n = ::recv(fd_, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!ready(POLLOUT))
            return -1;
        ssize_t n;
        do
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        address_of(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        address_of(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

  private:
    bool ready(short events) const
    {
        pollfd p{fd_, events, 0};
        int r;
        do
            r = poll(&p, 1, IO_TIMEOUT_SECONDS * 1000);
        while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }

    int fd_;
    std::string received_;
    std::size_t at_ = 0;
};

} // namespace

// cpp-httplib's server with its accept loop kept and its connection handling replaced: the
// accepted socket goes to the gate, and a worker serves the whole request that came.
class GatedServer : public httplib::Server
{
  public:
    explicit GatedServer(std::size_t threads)
        : gate_(GateLimits{.body_bytes = PAYLOAD_BYTES}, threads,
                [this](int fd, std::string received) { serve(fd, std::move(received)); })
    {
        new_task_queue = [] { return new AtOnce; };
    }
    ~GatedServer() override { gate_.stop(); }

    void stop_gate() { gate_.stop(); }

    // cpp-httplib listens with a backlog of 5: connections beyond it while the loop accepts
    // wait a second for the system to try again. Listening again only widens the backlog.
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

  private:
    bool process_and_close_socket(socket_t sock) override
    {
        gate_.admit(sock);
        return true;
    }

    // One request, then the connection closes: a connection kept for more would wait on a
    // worker, where the gate cannot guard it.
    void serve(int fd, std::string received)
    {
        GatedStream stream(fd, std::move(received));
        bool closed = false;
        process_request(stream, true, closed, nullptr);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    ConnectionGate gate_;
};

WebServer::WebServer(std::size_t threads)
    : gated_(std::make_unique<GatedServer>(threads)), http_(*gated_)
{
    http_.set_payload_max_length(PAYLOAD_BYTES);
    http_.set_read_timeout(IO_TIMEOUT_SECONDS);
    http_.set_write_timeout(IO_TIMEOUT_SECONDS);
    // SO_REUSEADDR only: cpp-httplib's default SO_REUSEPORT would let a second server
    // share a port that is already taken instead of failing to bind.
    http_.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

WebServer::~WebServer()
{
    stop();
}

int WebServer::start(const std::string &host, int port)
{
    if (thread_.joinable())
        return -EBUSY;
    finished_ = false;
    // cpp-httplib gives no reason for a failed bind; errno still holds the one of the call
    // that failed (getaddrinfo, socket, bind or listen), as closing the socket keeps it.
    errno = 0;
    const int bound =
        port == 0 ? http_.bind_to_any_port(host) : (http_.bind_to_port(host, port) ? port : -1);
    if (bound <= 0)
        return errno > 0 ? -errno : -EADDRNOTAVAIL;
    gated_->widen_backlog();
    thread_ = std::thread([this] {
        // A page that goes away mid-write must give EPIPE, not end the program. The worker
        // threads are started from this one and inherit the blocked signal.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        http_.listen_after_bind();
        finished_ = true;
    });
    // stop() only reaches a server that has entered its loop: wait for that here, so that
    // a stop right after start cannot be lost.
    while (!http_.is_running() && !finished_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

httplib::Server &WebServer::http()
{
    return http_;
}

void WebServer::stop()
{
    if (thread_.joinable()) {
        http_.stop();
        thread_.join();
    }
    gated_->stop_gate();
}

} // namespace tobrin::web
