// The bus listener: accepts the shim's connections on a Unix socket and turns their
// messages into Board calls. A peer that breaks the protocol is dropped with a message on
// standard error; the board goes on.
#pragma once

#include "board.h"

#include <asio.hpp>
#include <memory>
#include <string>

namespace vboard
{

class BusServer
{
  public:
    // Listens at path (which must not exist yet).
    BusServer(Board &board, const std::string &path);
    ~BusServer();
    BusServer(const BusServer &) = delete;
    BusServer &operator=(const BusServer &) = delete;

    // Stops accepting and closes every connection.
    void stop();
    // The live connections (defined with the sessions).
    struct Sessions;

  private:
    void accept();
    // Out of descriptors: the connection waits in the listen backlog a little before the
    // next try, instead of accept failing again at once.
    void accept_later(const std::error_code &ec);

    Board &board_;
    asio::local::stream_protocol::acceptor acceptor_;
    asio::steady_timer accept_pause_;
    bool shortage_told_ = false;
    std::shared_ptr<Sessions> sessions_;
};

} // namespace vboard
