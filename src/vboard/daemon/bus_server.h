// The bus listener: accepts the shim's connections on a Unix socket and turns their
// messages into Board calls. It holds the bus's memory file, in which the camera makes its
// frames for the programs to read, and the answers page, in which it prepares answers for
// the program the board runs and takes the operations that program answered itself. A peer that
// breaks the protocol is dropped with a message on standard error; the board goes on.
#pragma once

#include "answers_page.h"
#include "board.h"
#include "bus_memory.h"
#include "unix_listener.h"

#include <asio.hpp>
#include <memory>
#include <string>

namespace vboard
{

class BusServer
{
  public:
    // Listens at path (which must not exist yet). Not copied: it owns its listener.
    BusServer(Board &board, const std::string &path);
    ~BusServer();

    // Stops accepting and closes every connection.
    void stop();
    // The live connections (defined with the sessions).
    struct Sessions;

  private:
    void serve(UnixSocket s);

    Board &board_;
    BusMemory memory_; // where the camera's frames are made, for the programs to read
    AnswersPage page_;
    std::shared_ptr<Sessions> sessions_;
    UnixListener listener_;
};

} // namespace vboard
