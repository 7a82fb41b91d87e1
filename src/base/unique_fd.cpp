// The owning file descriptor.
#include "base/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tobrin::base
{

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0 && fd_ != fd) {
        const int saved = errno; // a caller may still report the errno of what failed
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

int UniqueFd::close()
{
    if (fd_ < 0)
        return 0;
    const int r = ::close(release());
    return r == 0 ? 0 : -errno;
}

void set_close_on_exec(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

} // namespace tobrin::base
