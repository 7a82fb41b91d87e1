// Sending a whole buffer.
#include "base/send_all.h"

#include <cerrno>
#include <sys/socket.h>

namespace tobrin::base
{

// An empty buffer succeeds without a call; after false, some leading bytes may already have gone.
bool send_all(int fd, const void *data, std::size_t size)
{
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        // After 4 of 10 bytes, the next send starts at offset 4 with 6 left.
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace tobrin::base
