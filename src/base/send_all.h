// Sending a whole buffer on a connected socket: through short writes and interrupted calls,
// and never with SIGPIPE when the peer has gone.
#pragma once

#include <cstddef>

namespace tobrin::base
{

// True once every byte has gone; false when the connection fails first.
bool send_all(int fd, const void *data, std::size_t size);

} // namespace tobrin::base
