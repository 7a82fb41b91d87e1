// The folder of this user's boards, each board's directory, and what a board tells about
// itself.
#include "board_dir.h"

#include "base/replacement_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::Result;

namespace
{

constexpr std::size_t MAX_NAME_BYTES = 64;

// $TMPDIR, else the system's temporary directory; absolute, so that the bus address holds
// wherever the program changes directory.
std::string temp_base()
{
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        return P_tmpdir;
    auto absolute = std::filesystem::absolute(dir, ec);
    return ec ? dir.string() : absolute.string();
}

// $XDG_RUNTIME_DIR/vboard when that is set to an absolute path (the user's own runtime
// folder); else a folder of this user's in the temporary directory, which others share.
std::string root_path()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/vboard";
    return temp_base() + "/vboard-" + std::to_string(getuid());
}

} // namespace

std::vector<std::string> board_dirs(const std::string &root)
{
    std::vector<std::string> dirs;
    DIR *d = opendir(root.c_str());
    if (!d)
        return dirs;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (is_private_dir(root + "/" + name))
            dirs.push_back(root + "/" + name);
    }
    closedir(d);
    return dirs;
}

namespace
{

// True when a control socket in dir refuses connections: nobody listens, its board is gone.
bool control_refused(const std::string &dir)
{
    const std::string path = dir + "/" + CONTROL_SOCKET_NAME;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path)
        return false;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool refused =
        connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

// A directory for the board called name; false with errno set when mkdir failed.
bool make_private_dir(const std::string &path)
{
    return ::mkdir(path.c_str(), 0700) == 0;
}

} // namespace

bool is_private_dir(const std::string &path)
{
    struct stat st {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 0077) == 0;
}

Result<std::string> boards_root(bool make)
{
    const std::string root = root_path();
    if (make && ::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        return Error{"cannot make the boards' folder " + root + ": " + std::strerror(errno)};
    struct stat st {
    };
    if (::lstat(root.c_str(), &st) != 0)
        return Error{"no boards' folder " + root + ": " + std::strerror(errno)};
    if (!S_ISDIR(st.st_mode))
        return Error{"the boards' folder " + root + " is not a folder"};
    if (st.st_uid != getuid())
        return Error{"the boards' folder " + root + " belongs to another user"};
    if ((st.st_mode & 0077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return Error{"the boards' folder " + root + " is open to other users (mode " + mode + ")"};
    }
    return root;
}

Result<void> check_board_name(std::string_view name)
{
    if (name.empty())
        return Error{"may not be empty"};
    if (name.size() > MAX_NAME_BYTES)
        return Error{"may have at most " + std::to_string(MAX_NAME_BYTES) + " bytes"};
    if (name == "." || name == "..")
        return Error{"may not be . or .."};
    for (char c : name) {
        if (c == '/')
            return Error{"may not hold '/'"};
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return Error{"may not hold control characters"};
    }
    return {};
}

Result<BoardDir> make_board_dir(const std::string &name)
{
    auto root = boards_root(true);
    if (!root)
        return Error{root.message()};
    if (!name.empty()) {
        const std::string path = *root + "/" + name;
        if (make_private_dir(path))
            return BoardDir{name, path};
        if (errno == EEXIST)
            return Error{"--name: a board of this name runs already, got " + name};
        return Error{"cannot make the board's directory " + path + ": " + std::strerror(errno)};
    }
    // The first free number: short names, and a board's name is free again once it ends.
    for (unsigned n = 1; n <= 100000; ++n) {
        const std::string free_name = "board-" + std::to_string(n);
        const std::string path = *root + "/" + free_name;
        if (make_private_dir(path))
            return BoardDir{free_name, path};
        if (errno != EEXIST)
            return Error{"cannot make the board's directory " + path + ": " + std::strerror(errno)};
    }
    return Error{"no free board name in " + *root};
}

void remove_stale_board_dirs()
{
    auto root = boards_root(false);
    if (!root)
        return;
    constexpr time_t MIN_AGE = 10; // seconds; a board being set up is younger
    const time_t now = time(nullptr);
    for (const auto &dir : board_dirs(*root)) {
        struct stat st {
        };
        const std::string control = dir + "/" + CONTROL_SOCKET_NAME;
        if (::stat(dir.c_str(), &st) != 0 || now - st.st_mtime < MIN_AGE)
            continue;
        if (::lstat(control.c_str(), &st) != 0) {
            // Killed while it was set up, before its control socket was made.
            if (errno == ENOENT)
                remove_board_dir(dir);
            continue;
        }
        if (S_ISSOCK(st.st_mode) && control_refused(dir))
            remove_board_dir(dir);
    }
}

void remove_board_dir(const std::string &dir)
{
    if (dir.empty())
        return;
    for (const char *name : {BUS_SOCKET_NAME, CONTROL_SOCKET_NAME, INFO_FILE_NAME, PANEL_KEY_NAME})
        ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
}

int write_board_info(const std::string &dir, const BoardInfo &info)
{
    const nlohmann::json j = {{"name", info.name},
                              {"program", info.program},
                              {"pid", info.pid},
                              {"started", info.started},
                              {"panel", info.panel}};
    // Replaced rather than shared with an invalid UTF-8 byte in a name or a command line.
    const std::string text =
        j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return tobrin::base::replace_file(
        dir + "/" + INFO_FILE_NAME,
        {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
}

std::optional<BoardInfo> read_board_info(const std::string &dir)
{
    std::FILE *f = std::fopen((dir + "/" + INFO_FILE_NAME).c_str(), "re");
    if (!f)
        return std::nullopt;
    const auto j = nlohmann::json::parse(f, nullptr, false);
    std::fclose(f);
    if (!j.is_object())
        return std::nullopt;
    BoardInfo info;
    try {
        info.name = j.at("name").get<std::string>();
        info.program = j.at("program").get<std::string>();
        info.pid = j.at("pid").get<pid_t>();
        info.started = j.at("started").get<std::string>();
        info.panel = j.at("panel").get<std::string>();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
    return info;
}

} // namespace vboard
