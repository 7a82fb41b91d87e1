// Where a running board keeps its sockets: a private directory named after the board, in the
// folder of this user's boards, $XDG_RUNTIME_DIR/vboard (else vboard-UID in $TMPDIR or the
// system's temporary directory). The folder and every board's directory are 0700 and this
// user's; one that is not (another user's, open to others, a symlink) is never used. A
// board's directory holds the sockets "bus" and "control" and, once its program runs,
// "board.json": what `vboard list` shows, and with a front panel "panel-key" (mode 0600).
#pragma once

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vboard
{

inline constexpr const char *BUS_SOCKET_NAME = "bus";
inline constexpr const char *CONTROL_SOCKET_NAME = "control";
inline constexpr const char *INFO_FILE_NAME = "board.json";
// The front panel's action key, for command-line use of the page's API (mode 0600).
inline constexpr const char *PANEL_KEY_NAME = "panel-key";

// The folder of this user's boards, made (0700) when make and missing. An error names the
// folder and what is wrong with it.
tobrin::base::Result<std::string> boards_root(bool make);

// Whether name can name a board: a file name (not empty, at most 64 bytes, not "." or "..",
// no '/', no control characters). The sentence says what is wrong ("may not hold '/'").
tobrin::base::Result<void> check_board_name(std::string_view name);

// True when path is a directory (not a symlink) of this user that no one else may enter.
bool is_private_dir(const std::string &path);

// The boards' directories in root: its private directories of this user.
std::vector<std::string> board_dirs(const std::string &root);

struct BoardDir {
    std::string name;
    std::string path;
};

// Makes the directory of a new board: called name, or the first free "board-N" when name is
// empty. A name that a board has already is an error.
tobrin::base::Result<BoardDir> make_board_dir(const std::string &name);

// Removes the directories of this user's boards that were killed before they could tidy
// up: older than a few seconds, with a control socket that nobody listens on, or with no
// control socket at all (killed while it was set up).
void remove_stale_board_dirs();

// Removes the board's files and its directory.
void remove_board_dir(const std::string &dir);

// What a board tells `vboard list`.
struct BoardInfo {
    std::string name;
    std::string program; // the command line, words joined by blanks
    pid_t pid = 0;       // the program's
    std::string started; // local time, "YYYY-MM-DD HH:MM:SS"
    std::string panel;   // the front panel's address; empty without one
};
// Writes board.json whole. 0, or -errno.
int write_board_info(const std::string &dir, const BoardInfo &info);
// board.json, or nothing when it is missing or not what write_board_info writes.
std::optional<BoardInfo> read_board_info(const std::string &dir);

} // namespace vboard
