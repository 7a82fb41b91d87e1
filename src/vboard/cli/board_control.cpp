// Finding a running board of this user and sending it a request line.
#include "board_control.h"

#include "base/option_error.h"
#include "base/send_all.h"
#include "base/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::option_error_text;
using tobrin::base::Result;
using tobrin::base::UniqueFd;

namespace
{

// True when dir's control socket is a socket of this user.
bool control_of_this_user(const std::string &dir)
{
    struct stat st {
    };
    const std::string path = dir + "/" + CONTROL_SOCKET_NAME;
    // lstat does not follow a symlink, so a link named like the control socket fails S_ISSOCK even
    // when it points at a socket. A missing entry gives false as well.
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid();
}

bool is_board_of_this_user(const std::string &dir)
{
    // The directory is tested first: once no one else may enter it, no other user can swap the
    // socket that is looked at next.
    return is_private_dir(dir) && control_of_this_user(dir);
}

// A socket connected to the control socket in dir; none, with errno set, when nobody
// listens there.
UniqueFd connect_control(const std::string &dir)
{
    std::string path = dir + "/" + CONTROL_SOCKET_NAME;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // sun_path is a fixed array that must also hold the closing null byte, hence >= and the size()
    // + 1 copied below. Where it has 108 bytes, a path of 107 still fits and one of 108 is
    // refused. errno is set by hand because send_control prints it.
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

// What the board answers, up to its first line end (or until it hangs up).
Result<std::string> read_answer(int fd)
{
    std::string answer;
    char buf[256];
    constexpr int TIMEOUT_MS = 5000;
    // A stream may deliver the line in pieces, so they are gathered until a line end shows up. The
    // time limit holds for each wait, not for the whole answer.
    while (answer.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, TIMEOUT_MS);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the time running out, below 0 a failed poll; both count as no answer.
        if (n <= 0)
            return Error{"the board did not answer within 5 seconds"};
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // A hang-up or a receive error ends the loop without an error: what came so far, perhaps
        // nothing, is returned, and send_control judges it.
        if (r <= 0)
            break;
        answer.append(buf, static_cast<std::size_t>(r));
    }
    return answer;
}

BoardChoice found(const std::string &dir)
{
    return {dir, 0, {}, {}};
}

BoardChoice refused(int status, const std::string &message)
{
    return {{}, status, message, {}};
}

// The board in dir, named by option: a board of this user, or a refusal.
BoardChoice given_board(const std::string &dir, const char *option, const std::string &text)
{
    // dir is what gets tested, text is what the user typed; for --name they differ, as dir is then
    // the full path.
    if (!is_board_of_this_user(dir))
        return refused(2, option_error_text(option,
                                            "not a board of this user (a private folder of "
                                            "this user holding its control socket)",
                                            text));
    return found(dir);
}

BoardChoice named_board(const std::string &name)
{
    // This has to come before the name is joined to the root: a name such as ../x would otherwise
    // lead out of the boards' folder.
    if (auto r = check_board_name(name); !r)
        return refused(2, option_error_text("--name", r.message(), name));
    // false, because looking for a board must not create the folder. Without a usable folder no
    // board can be found, so that ends in the same refusal as an unknown name.
    auto root = boards_root(false);
    const std::string dir = root ? *root + "/" + name : std::string();
    struct stat st {
    };
    // A directory that does not exist gives status 1, no such board; one that exists but is not
    // private or lacks its control socket gets status 2 from given_board.
    if (!root || ::lstat(dir.c_str(), &st) != 0)
        return refused(1, option_error_text("--name", "no board of this name runs", name));
    return given_board(dir, "--name", name);
}

std::string column(const std::string &text, std::size_t width)
{
    // The test keeps the unsigned subtraction from wrapping when text is longer than width. "PID"
    // at width 5 gets 2 blanks of padding and the 2 that part the columns.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ') + "  ";
}

} // namespace

std::vector<LiveBoard> live_boards()
{
    std::vector<LiveBoard> boards;
    auto root = boards_root(false);
    if (!root)
        return boards;
    for (const auto &dir : board_dirs(*root)) {
        // board_dirs has already dropped directories that are not private, so only the socket is
        // left to test. The connection is a mere probe: the temporary descriptor closes at once,
        // and the board sees a client that sends nothing.
        if (!control_of_this_user(dir) || !connect_control(dir))
            continue;
        LiveBoard board{dir, read_board_info(dir).value_or(BoardInfo{})};
        if (board.info.name.empty())
            board.info.name = dir.substr(dir.rfind('/') + 1);
        boards.push_back(std::move(board));
    }
    // Directory order is arbitrary. Names compare byte by byte, so board-10 comes before board-2.
    std::sort(boards.begin(), boards.end(),
              [](const LiveBoard &a, const LiveBoard &b) { return a.info.name < b.info.name; });
    return boards;
}

std::string board_table(const std::vector<LiveBoard> &boards)
{
    // The heading is a row like the others, so it counts for the widths, and rows.front() exists
    // even without boards.
    std::vector<std::vector<std::string>> rows{{"NAME", "PID", "STARTED", "PANEL", "PROGRAM"}};
    for (const auto &b : boards) {
        const BoardInfo &i = b.info;
        rows.push_back({i.name, i.pid > 0 ? std::to_string(i.pid) : "-",
                        i.started.empty() ? "-" : i.started, i.panel.empty() ? "-" : i.panel,
                        i.program.empty() ? "-" : i.program});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto &row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    std::string table;
    for (const auto &row : rows) {
        std::string line;
        // The last column is left out here and added unpadded, so lines do not end in blanks.
        for (std::size_t c = 0; c + 1 < row.size(); ++c)
            line += column(row[c], widths[c]);
        table += line + row.back() + "\n";
    }
    return table;
}

BoardChoice choose_board(const std::string &board_dir, const std::optional<std::string> &name)
{
    // The first choice that is given decides: when it is refused, the later ones are not tried. An
    // empty board_dir or VBOARD_DIR counts as not given, but an empty name is refused by
    // check_board_name.
    if (!board_dir.empty())
        return given_board(board_dir, "--board", board_dir);
    if (name)
        return named_board(*name);
    const char *env = std::getenv("VBOARD_DIR");
    if (env && env[0])
        return given_board(env, "$VBOARD_DIR", env);
    auto boards = live_boards();
    if (boards.size() == 1)
        return found(boards.front().path);
    if (boards.empty())
        return refused(1, "no board of this user runs (start one with vboard run)");
    return {{},
            2,
            std::to_string(boards.size()) +
                " boards run: say which with --name NAME or --board DIR",
            board_table(boards)};
}

Result<void> send_control(const std::string &dir, const std::string &line)
{
    UniqueFd fd = connect_control(dir);
    if (!fd)
        return Error{"no board answers in " + dir + ": " + std::strerror(errno)};
    // The line goes out as it is; no line end is added here.
    if (!tobrin::base::send_all(fd.get(), line.data(), line.size()))
        return Error{"the board closed its control socket"};
    auto answer = read_answer(fd.get());
    if (!answer)
        return Error{answer.message()};
    std::string &text = *answer;
    // Searching backwards from position 0 can match only at the start, so this tests whether the
    // answer begins with ok.
    if (text.rfind("ok", 0) == 0)
        return {};
    // The line end is dropped so that it does not end up inside the error message; an answer of
    // just a line end then counts as none.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return Error{text.empty() ? "the board gave no answer" : "the board answered: " + text};
}

} // namespace vboard
