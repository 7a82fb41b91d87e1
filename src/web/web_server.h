// A cpp-httplib server on a thread of its own, for the pages of vboard and pcapp. Its
// connections go through a gate (connection_gate.h) before a worker serves them, one
// request each, with read and write timeouts.
#pragma once

#include <atomic>
#include <cstddef>
#include <httplib.h>
#include <memory>
#include <string>
#include <thread>

namespace tobrin::web
{

// How long one read or write of a connection being served may wait.
inline constexpr int IO_TIMEOUT_SECONDS = 5;

class GatedServer;

class WebServer
{
  public:
    // threads: the server's worker threads; every open event stream holds one.
    explicit WebServer(std::size_t threads);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Routes are added here before start().
    httplib::Server &http();

    // Binds host:port (port 0: a free port chosen by the system) and serves on a thread of
    // its own. Returns the bound port, or -errno when the address cannot be bound (the reason:
    // EADDRINUSE for a port that is taken).
    int start(const std::string &host, int port);
    // Stops serving and joins the threads. Open streams must have been ended first.
    void stop();

  private:
    std::unique_ptr<GatedServer> gated_;
    httplib::Server &http_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

} // namespace tobrin::web
