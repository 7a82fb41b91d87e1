// Where a running board keeps its sockets: a private directory (mode 0700) made for the run
// under $TMPDIR (or the system's temporary directory), named vboard-XXXXXX, holding "bus"
// and "control". `vboard press` and `vboard dip` find a board by --board DIR, else
// $VBOARD_DIR, else the newest such directory of this user whose control socket answers.
#pragma once

#include "base/result.h"

#include <string>

namespace vboard
{

inline constexpr const char *kBusSocketName = "bus";
inline constexpr const char *kControlSocketName = "control";

// Makes the directory of a new board. Returns its path, or an empty string with errno set.
std::string make_board_dir();

// Removes the directories of this user's boards that were killed before they could tidy
// up: older than a few seconds, with a control socket that nobody listens on, or with no
// control socket at all (killed while it was set up).
void remove_stale_board_dirs();

// Removes the board's sockets and its directory.
void remove_board_dir(const std::string &dir);

// Sends one request line to a board's control socket and reads its answer. dir: the
// board's directory, or empty to look for one. An error is a board that refused, did not
// answer, or was not found.
tobrin::base::Result<void> send_control(const std::string &dir, const std::string &line);

} // namespace vboard
