// Temporary beside the target, exclusive and no-follow; rename into place.
#include "base/replacement_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace tobrin::base
{
namespace
{

// "DIR/.PID.N.tmp" for any file of DIR: hidden, and never a name the program writes itself.
// The same few names serve every file of a folder in turn: a name that was just renamed away
// is known to the system to be free, so that creating it again costs no search of the folder
// (a new name for every file cost a third of the time of a bare write). Temporaries of other
// processes differ by the pid; N, the attempt, moves past a temporary in use at the same time
// in this process, or left by an earlier one with the same pid.
std::string temp_name(const std::string &path, int n)
{
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp";
}

} // namespace

ReplacementFile::~ReplacementFile()
{
    discard();
}

ReplacementFile &ReplacementFile::operator=(ReplacementFile &&other) noexcept
{
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temp_path_ = std::move(other.temp_path_);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

int ReplacementFile::open(const std::string &path)
{
    discard();
    if (path.empty() || path.back() == '/')
        return -EISDIR;
    // A temporary that exists already is never reused: O_EXCL refuses it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = temp_name(path, attempt);
        UniqueFd fd(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd) {
            path_ = path;
            temp_path_ = std::move(temp);
            fd_ = std::move(fd);
            return 0;
        }
        if (errno != EEXIST)
            return -errno;
    }
    return -EEXIST;
}

int ReplacementFile::write_all(std::span<const std::uint8_t> bytes)
{
    if (!fd_)
        return -EBADF;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            return -EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int ReplacementFile::write_all(std::span<const std::uint8_t> head,
                               std::span<const std::uint8_t> body)
{
    if (!fd_)
        return -EBADF;
    iovec pieces[2] = {{const_cast<std::uint8_t *>(head.data()), head.size()},
                       {const_cast<std::uint8_t *>(body.data()), body.size()}};
    iovec *next = pieces;
    int left = 2;
    while (left > 0) {
        ssize_t n = ::writev(fd_.get(), next, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0 && next->iov_len > 0)
            return -EIO;
        // Past the pieces written whole, into the one written in part.
        auto done = static_cast<size_t>(n);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<std::uint8_t *>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return 0;
}

int ReplacementFile::write_all(std::string_view text)
{
    return write_all(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

int ReplacementFile::commit()
{
    if (!fd_)
        return -EBADF;
    int err = fd_.close();
    if (err == 0 && std::rename(temp_path_.c_str(), path_.c_str()) != 0)
        err = -errno;
    if (err != 0)
        ::unlink(temp_path_.c_str());
    temp_path_.clear();
    return err;
}

int ReplacementFile::commit_open()
{
    if (!fd_)
        return -EBADF;
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        int err = -errno;
        discard();
        return err;
    }
    temp_path_.clear();
    return fd_.release();
}

void ReplacementFile::discard()
{
    if (!fd_)
        return;
    fd_.reset();
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
}

int check_writable(const std::string &path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return -EISDIR;
        if (::access(path.c_str(), W_OK) != 0)
            return -errno;
    }
    ReplacementFile probe;
    if (int r = probe.open(path); r != 0)
        return r;
    probe.discard();
    return 0;
}

int replace_file(const std::string &path, std::span<const std::uint8_t> bytes)
{
    ReplacementFile file;
    int err = file.open(path);
    if (err == 0)
        err = file.write_all(bytes);
    if (err == 0)
        err = file.commit();
    return err;
}

} // namespace tobrin::base
