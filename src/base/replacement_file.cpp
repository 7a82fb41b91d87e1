// Temporary beside the target, exclusive and no-follow; rename into place. Devices, FIFOs
// and sockets written as they are.
#include "base/replacement_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace tobrin::base
{
namespace
{

// ".PID.RANDOM.tmp" for any file of a folder: hidden, never a name the program writes itself,
// and not to be guessed by another user who can write in the folder and would plant it.
std::string temp_name()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[10] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No random source yet (early boot): the clock still differs from try to try.
        const auto now = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        std::memcpy(random, &now, sizeof now);
    }
    std::string name = "." + std::to_string(getpid()) + ".";
    for (unsigned char r : random)
        name += letters[r % (sizeof letters - 1)];
    return name + ".tmp";
}

// A symlink that may lead to a device or FIFO: the user's own, or root's (/dev/stdout). One
// that another user planted is replaced instead, so it can point nowhere.
bool trusted_link(const struct stat &link)
{
    return link.st_uid == geteuid() || link.st_uid == 0;
}

// FIFOs found with a reader by check_writable, held open until their file is written: closing
// one in between would show its reader an end of file.
std::mutex held_mutex;
std::map<std::pair<dev_t, ino_t>, UniqueFd> held_fifos;

UniqueFd take_held_fifo(const struct stat &st)
{
    std::lock_guard lock(held_mutex);
    auto it = held_fifos.find({st.st_dev, st.st_ino});
    if (it == held_fifos.end())
        return UniqueFd();
    UniqueFd fd = std::move(it->second);
    held_fifos.erase(it);
    return fd;
}

void hold_fifo(UniqueFd fd)
{
    struct stat st {
    };
    if (fstat(fd.get(), &st) != 0)
        return;
    std::lock_guard lock(held_mutex);
    held_fifos[{st.st_dev, st.st_ino}] = std::move(fd);
}

// A connection to the socket at path; a stream socket first, else a datagram one.
UniqueFd connect_socket(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return UniqueFd();
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (fd && ::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        if (errno != EPROTOTYPE)
            break;
    }
    return UniqueFd();
}

// O_PATH: a folder the user may write in but not list serves as well.
UniqueFd open_folder(const std::string &path)
{
    return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

Result<OutputFolder> open_output_folder(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    OutputFolder folder{open_folder(path), path};
    if (!folder.fd) {
        const std::string why = ec ? ec.message() : std::strerror(errno);
        return Error{path + ": cannot make or open the folder (" + why + ")"};
    }
    return folder;
}

Result<OutputFolder> make_own_folder(const OutputFolder &parent, const std::string &name)
{
    const std::string path = parent.file(name);
    if (::mkdirat(parent.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return Error{path + ": cannot create the folder (" + std::strerror(errno) + ")"};
    OutputFolder folder{UniqueFd(::openat(parent.fd.get(), name.c_str(),
                                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                        path};
    if (!folder.fd) {
        struct stat st {
        };
        if (fstatat(parent.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return Error{path + ": a symlink where the program makes its folder, refused"};
        return Error{path + ": cannot create the folder (" + std::strerror(errno) + ")"};
    }
    struct stat st {
    };
    if (fstat(folder.fd.get(), &st) != 0)
        return Error{path + ": cannot create the folder (" + std::strerror(errno) + ")"};
    if (st.st_uid != geteuid())
        return Error{path + ": the folder belongs to another user (uid " +
                     std::to_string(st.st_uid) + "), refused"};
    return folder;
}

ReplacementFile::~ReplacementFile()
{
    discard();
}

ReplacementFile &ReplacementFile::operator=(ReplacementFile &&other) noexcept
{
    if (this != &other) {
        discard();
        folder_ = std::move(other.folder_);
        folder_path_ = std::move(other.folder_path_);
        name_ = std::move(other.name_);
        temp_name_ = std::move(other.temp_name_);
        unnamed_ = other.unnamed_;
        fd_ = std::move(other.fd_);
    }
    return *this;
}

int ReplacementFile::open(const std::string &path)
{
    discard();
    if (path.empty() || path.back() == '/')
        return -EISDIR;
    const auto slash = path.rfind('/');
    folder_path_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    folder_ = open_folder(folder_path_);
    if (!folder_)
        return -errno;
    return open_named();
}

int ReplacementFile::open(const OutputFolder &folder, const std::string &name)
{
    discard();
    if (name.empty() || name.find('/') != std::string::npos)
        return -EINVAL;
    folder_.reset(fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder_)
        return -errno;
    folder_path_ = folder.path;
    name_ = name;
    return open_named();
}

// A regular file, or nothing, is replaced; a device, FIFO or socket is written as it is.
int ReplacementFile::open_named()
{
    struct stat st {
    };
    if (fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? make_temporary(true) : -errno;
    if (S_ISDIR(st.st_mode))
        return -EISDIR;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {
        };
        if (trusted_link(st) && fstatat(folder_.get(), name_.c_str(), &target, 0) == 0 &&
            !S_ISREG(target.st_mode))
            return S_ISDIR(target.st_mode) ? -EISDIR : open_as_it_is(true);
        return make_temporary(false);
    }
    return S_ISREG(st.st_mode) ? make_temporary(false) : open_as_it_is(false);
}

int ReplacementFile::open_as_it_is(bool follow)
{
    struct stat st {
    };
    if (fstatat(folder_.get(), name_.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return -errno;
    if (S_ISSOCK(st.st_mode)) {
        fd_ = connect_socket(folder_path_ + "/" + name_);
        return fd_ ? 0 : -errno;
    }
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        return -ENOTSUP;
    if (S_ISFIFO(st.st_mode))
        fd_ = take_held_fifo(st);
    if (!fd_) {
        // Without O_NONBLOCK a FIFO without a reader would wait for one for ever.
        const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
        fd_.reset(::openat(folder_.get(), name_.c_str(), flags));
        if (!fd_)
            return -errno;
    }
    // What was opened must still be no regular file (not swapped since the look above),
    // and writes wait for a slow reader as writes to a terminal do.
    struct stat opened {
    };
    if (fstat(fd_.get(), &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) {
        fd_.reset();
        return -EAGAIN;
    }
    const int flags = fcntl(fd_.get(), F_GETFL);
    if (flags >= 0)
        fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
    return 0;
}

int ReplacementFile::make_temporary(bool nothing_there)
{
    unnamed_ = false;
#ifdef O_TMPFILE
    // The unnamed file gets its name through /proc/self/fd (linkat's AT_EMPTY_PATH needs a
    // privilege): without /proc, a named temporary.
    static const bool can_link = ::access("/proc/self/fd", X_OK) == 0;
    if (nothing_there && can_link) {
        fd_.reset(::openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (fd_) {
            unnamed_ = true;
            return 0;
        }
        // A file system without unnamed files: a named temporary, as anywhere else.
    }
#else
    (void)nothing_there;
#endif
    // A temporary that exists already is never reused: O_EXCL refuses it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = temp_name();
        UniqueFd fd(::openat(folder_.get(), temp.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd) {
            temp_name_ = std::move(temp);
            fd_ = std::move(fd);
            return 0;
        }
        if (errno != EEXIST)
            return -errno;
    }
    return -EEXIST;
}

// write() may take fewer bytes than offered: of 10 bytes with 4 taken, the next round offers the 6
// from offset 4. After an error the temporary stays open, with part of the bytes in it, until it
// is discarded.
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
        // Without progress the loop would not end, so zero bytes taken counts as an error.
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
    // iovec has no const form; writev() only reads through these pointers.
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
        // Zero is a proper result when the piece at next is empty, as when both spans are; the
        // loop below then steps past it.
        if (n == 0 && next->iov_len > 0)
            return -EIO;
        // Past the pieces written whole, into the one written in part.
        auto done = static_cast<size_t>(n);
        // With a head of 16 and a body of 100 bytes, n = 20 drops the head, leaves done at 4 and
        // moves the body's start by 4, with 96 left. The >= also drops empty pieces.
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

// Gives the unnamed temporary its name: linked at the path, which must still be free; a file
// that came there since is replaced as a named temporary replaces it (linked under a
// temporary name, renamed over). 0, or -errno.
int ReplacementFile::link_unnamed()
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (linkat(AT_FDCWD, self.c_str(), folder_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != EEXIST)
        return -errno;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = temp_name();
        if (linkat(AT_FDCWD, self.c_str(), folder_.get(), temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            return -errno;
        }
        int err = 0;
        if (renameat(folder_.get(), temp.c_str(), folder_.get(), name_.c_str()) != 0) {
            err = -errno;
            unlinkat(folder_.get(), temp.c_str(), 0);
        }
        return err;
    }
    return -EEXIST;
}

int ReplacementFile::commit()
{
    if (!fd_)
        return -EBADF;
    if (unnamed_) {
        unnamed_ = false;
        int err = link_unnamed();
        const int closed = fd_.close();
        // A close that reports a lost write takes back the name just given.
        if (err == 0 && closed != 0) {
            unlinkat(folder_.get(), name_.c_str(), 0);
            err = closed;
        }
        return err;
    }
    int err = fd_.close();
    if (temp_name_.empty())
        return err;
    if (err == 0 && renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0)
        err = -errno;
    if (err != 0)
        unlinkat(folder_.get(), temp_name_.c_str(), 0);
    temp_name_.clear();
    return err;
}

int ReplacementFile::commit_open()
{
    if (!fd_)
        return -EBADF;
    if (unnamed_) {
        unnamed_ = false;
        if (int err = link_unnamed(); err != 0) {
            discard();
            return err;
        }
        return fd_.release();
    }
    if (!temp_name_.empty() &&
        renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
        int err = -errno;
        discard();
        return err;
    }
    temp_name_.clear();
    return fd_.release();
}

void ReplacementFile::discard()
{
    unnamed_ = false;
    if (!fd_)
        return;
    fd_.reset();
    if (!temp_name_.empty())
        unlinkat(folder_.get(), temp_name_.c_str(), 0);
    temp_name_.clear();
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
    // A FIFO's reader is kept until the file is written; a device or socket is just closed.
    if (probe.in_place() && S_ISFIFO(st.st_mode))
        hold_fifo(UniqueFd(dup(probe.descriptor())));
    probe.discard();
    return 0;
}

int open_output_in_place(const std::string &path)
{
    ReplacementFile file;
    const int err = file.open(path);
    return err == 0 ? file.commit_open() : err;
}

int replace_file(const std::string &path, std::span<const std::uint8_t> bytes)
{
    ReplacementFile file;
    // A failed step skips the later ones and its error is returned; file's destructor removes a
    // temporary that was not committed.
    int err = file.open(path);
    if (err == 0)
        err = file.write_all(bytes);
    if (err == 0)
        err = file.commit();
    return err;
}

int replace_file(const OutputFolder &folder, const std::string &name,
                 std::span<const std::uint8_t> bytes)
{
    ReplacementFile file;
    int err = file.open(folder, name);
    if (err == 0)
        err = file.write_all(bytes);
    if (err == 0)
        err = file.commit();
    return err;
}

std::string output_error_text(int err)
{
    if (err == -ENXIO)
        return "no process reads the FIFO";
    if (err == -ENOTSUP)
        return "not a file, FIFO, socket or character device";
    return std::strerror(err < 0 ? -err : err);
}

} // namespace tobrin::base
