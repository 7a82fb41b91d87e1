// Listening Unix sockets of the board.
#include "unix_listener.h"

#include "base/unique_fd.h"

namespace vboard
{

// Sets up the socket step by step instead of in the acceptor's constructor, so that close-on-exec
// is set before the socket is bound and listening; a step that fails throws, and the acceptor's
// destructor closes the socket.
UnixAcceptor listen_unix(asio::io_context &io, const std::string &path)
{
    asio::local::stream_protocol::endpoint ep(path);
    UnixAcceptor acceptor(io);
    acceptor.open(ep.protocol());
    tobrin::base::set_close_on_exec(acceptor.native_handle());
    acceptor.bind(ep);
    acceptor.listen();
    return acceptor;
}

} // namespace vboard
