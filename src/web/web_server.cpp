// The server thread: binds, then serves until stop().
#include "web_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>

namespace tobrin::web
{

WebServer::WebServer(std::size_t threads)
{
    http_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http_.set_payload_max_length(64 * 1024);
    http_.set_keep_alive_timeout(2);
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

void WebServer::stop()
{
    if (!thread_.joinable())
        return;
    http_.stop();
    thread_.join();
}

} // namespace tobrin::web
