// The board's sockets (bus and control) listen on Unix stream sockets in the board's
// directory, kept from the program: it must not inherit them.
#pragma once

#include <asio.hpp>
#include <string>

namespace vboard
{

using UnixAcceptor = asio::local::stream_protocol::acceptor;

// An acceptor listening at path, closed on exec; throws std::system_error as asio does.
UnixAcceptor listen_unix(asio::io_context &io, const std::string &path);

} // namespace vboard
