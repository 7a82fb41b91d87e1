// fstat first, then the bytes.
#include "base/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::base
{
namespace
{

// Opens a path, vets the open descriptor and, for the whole-file reader, drains it into memory
// block by block. The checks look at the descriptor, not the path, so a path replaced meanwhile
// cannot swap the file that was checked.
const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a file";
}

} // namespace

Result<UniqueFd> open_input_file(const std::string &path, std::uint64_t max_bytes)
{
    // O_NOCTTY keeps a terminal at this path from becoming the controlling one before it is
    // refused.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return Error{std::string("cannot open the file: ") + std::strerror(errno)};
    struct stat st {
    };
    if (fstat(fd.get(), &st) != 0)
        return Error{std::string("cannot read the file: ") + std::strerror(errno)};
    // Comes before the size check because st_size does not tell how much a FIFO or device would
    // deliver.
    if (!S_ISREG(st.st_mode))
        return Error{std::string("not a regular file (") + kind_of(st.st_mode) + ")"};
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return Error{"the file is larger than " + std::to_string(max_bytes) + " bytes"};
    // Non-blocking mode served only the open; the caller gets an ordinary descriptor. A failure
    // here is ignored.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<std::vector<std::uint8_t>> read_input_file(const std::string &path, std::uint64_t max_bytes)
{
    auto fd = open_input_file(path, max_bytes);
    if (!fd)
        return Error{fd.message()};
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd->get(), buf, sizeof buf);
        // A signal arrived before any byte was read, so trying again loses nothing.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error{std::string("cannot read the file: ") + std::strerror(errno)};
        // End of file is the only successful way out; an empty file gives an empty vector.
        if (n == 0)
            return bytes;
        // A file that grows while it is read is still held to its limit.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
            return Error{"the file is larger than " + std::to_string(max_bytes) + " bytes"};
        // With a limit of 100000, a first block of 65536 is kept, and a second of 40000 is refused
        // before it is added.
        bytes.insert(bytes.end(), buf, buf + n);
    }
}

} // namespace tobrin::base
