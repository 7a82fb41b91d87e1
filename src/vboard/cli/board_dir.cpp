// The board's private directory and the control client that finds a board through it.
#include "board_dir.h"

#include "base/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;
using tobrin::base::UniqueFd;

namespace
{

// $TMPDIR, else the system's temporary directory.
std::string temp_base()
{
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        return P_tmpdir;
    // Absolute, so that the bus address holds wherever the program changes directory.
    auto absolute = std::filesystem::absolute(dir, ec);
    return ec ? dir.string() : absolute.string();
}

// A socket connected to the control socket in dir; none, with errno set, when nobody
// listens there.
UniqueFd connect_control(const std::string &dir)
{
    std::string path = dir + "/" + kControlSocketName;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return UniqueFd();
    }
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd && connect(fd.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        fd.reset();
    return fd;
}

// The boards of this user, newest first.
std::vector<std::string> board_candidates()
{
    struct Candidate {
        std::string path;
        timespec mtime;
    };
    std::vector<Candidate> found;
    std::string base = temp_base();
    DIR *d = opendir(base.c_str());
    if (!d)
        return {};
    while (dirent *e = readdir(d)) {
        if (std::strncmp(e->d_name, "vboard-", 7) != 0)
            continue;
        std::string path = base + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
            (st.st_mode & 0077) != 0)
            continue;
        found.push_back({path, st.st_mtim});
    }
    closedir(d);
    std::sort(found.begin(), found.end(), [](const Candidate &a, const Candidate &b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec)
            return a.mtime.tv_sec > b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec)
            return a.mtime.tv_nsec > b.mtime.tv_nsec;
        return a.path > b.path;
    });
    std::vector<std::string> paths;
    for (auto &c : found)
        paths.push_back(c.path);
    return paths;
}

// The control socket of the board in dir (or $VBOARD_DIR), else of the newest board that
// answers.
Result<UniqueFd> connect_board(const std::string &dir)
{
    std::string board = dir;
    if (board.empty()) {
        const char *env = std::getenv("VBOARD_DIR");
        if (env && env[0])
            board = env;
    }
    if (!board.empty()) {
        UniqueFd fd = connect_control(board);
        if (!fd)
            return Error{"no board answers in " + board + ": " + std::strerror(errno)};
        return fd;
    }
    for (const auto &candidate : board_candidates()) {
        if (UniqueFd fd = connect_control(candidate))
            return fd;
    }
    return Error{"no running board found (start one with 'vboard run', or give --board DIR)"};
}

bool send_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t w = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// What the board answers, up to its first line end (or until it hangs up).
Result<std::string> read_answer(int fd)
{
    std::string answer;
    char buf[256];
    constexpr int kTimeoutMs = 5000;
    while (answer.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, kTimeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error{"the board did not answer within 5 seconds"};
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        answer.append(buf, static_cast<std::size_t>(r));
    }
    return answer;
}

} // namespace

void remove_stale_board_dirs()
{
    constexpr time_t kMinAge = 10; // seconds; a board being set up is younger
    time_t now = time(nullptr);
    for (const auto &dir : board_candidates()) {
        struct stat st;
        std::string control = dir + "/" + kControlSocketName;
        if (stat(dir.c_str(), &st) != 0 || now - st.st_mtime < kMinAge)
            continue;
        if (lstat(control.c_str(), &st) != 0) {
            // Killed while it was set up, before its control socket was made. A directory
            // holding anything but the board's own files stays (the removal only unlinks
            // those, and rmdir fails on the rest).
            if (errno == ENOENT)
                remove_board_dir(dir);
            continue;
        }
        if (!S_ISSOCK(st.st_mode))
            continue;
        if (connect_control(dir))
            continue;
        if (errno == ECONNREFUSED) // the socket is there, nobody listens: its board was killed
            remove_board_dir(dir);
    }
}

std::string make_board_dir()
{
    std::string tmpl = temp_base() + "/vboard-XXXXXX";
    if (!mkdtemp(tmpl.data())) // mkdtemp makes it 0700
        return {};
    return tmpl;
}

void remove_board_dir(const std::string &dir)
{
    if (dir.empty())
        return;
    for (const char *name : {kBusSocketName, kControlSocketName})
        ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
}

Result<void> send_control(const std::string &dir, const std::string &line)
{
    auto fd = connect_board(dir);
    if (!fd)
        return Error{fd.message()};
    if (!send_all(fd->get(), line))
        return Error{"the board closed its control socket"};
    auto answer = read_answer(fd->get());
    if (!answer)
        return Error{answer.message()};
    std::string &text = *answer;
    if (text.rfind("ok", 0) == 0)
        return {};
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return Error{text.empty() ? "the board gave no answer" : "the board answered: " + text};
}

} // namespace vboard
