// The board's sockets (bus and control) listen on Unix stream sockets in the board's
// directory, kept from the program: it must not inherit them.
#pragma once

#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>

namespace vboard
{

using UnixAcceptor = asio::local::stream_protocol::acceptor;
using UnixSocket = asio::local::stream_protocol::socket;

// An acceptor listening at path, closed on exec; throws std::system_error as asio does.
UnixAcceptor listen_unix(asio::io_context &io, const std::string &path);

// Accepts connections at path one after the other and hands each, closed on exec, to
// on_connection. Out of descriptors, a connection waits in the listen backlog a little
// before the next try, instead of accept failing again at once; the first wait of a
// shortage is told on standard error, naming the socket (what: "the bus").
class UnixListener
{
  public:
    using Handler = std::function<void(UnixSocket)>;

    // Throws std::system_error as listen_unix does.
    UnixListener(asio::io_context &io, const std::string &path, std::string what,
                 Handler on_connection);
    ~UnixListener();
    UnixListener(const UnixListener &) = delete;
    UnixListener &operator=(const UnixListener &) = delete;

    // Stops accepting; connections already handed on are not touched.
    void stop();

  private:
    void accept();
    void accept_later(const std::error_code &ec);

    UnixAcceptor acceptor_;
    asio::steady_timer accept_pause_;
    std::string what_;
    Handler on_connection_;
    bool shortage_told_ = false;
    // Expires with the listener, for handlers that run after it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vboard
