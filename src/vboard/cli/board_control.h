// The other side of a board's control socket: the boards of this user that run, the one a
// `vboard press` or `vboard dip` means, and one request line sent to it. A board is reached
// only through a private directory of this user holding a control socket of this user.
#pragma once

#include "base/result.h"
#include "board_dir.h"

#include <optional>
#include <string>
#include <vector>

namespace vboard
{

struct LiveBoard {
    std::string path;
    BoardInfo info; // name from the directory when board.json is not there yet
};

// The boards of this user whose control socket answers, by name.
std::vector<LiveBoard> live_boards();

// The table `vboard list` prints: a heading and a line a board.
std::string board_table(const std::vector<LiveBoard> &boards);

// The board a request goes to: --board DIR, else --name NAME, else $VBOARD_DIR (a program on
// a board), else the one board of this user that runs. status: 0, or the exit status with
// message: 1 when no board answers, 2 for a bad or ambiguous choice (then listing holds the
// table of the boards that run).
struct BoardChoice {
    std::string dir;
    int status = 0;
    std::string message;
    std::string listing;
};
BoardChoice choose_board(const std::string &board_dir, const std::optional<std::string> &name);

// Sends one request line to the board in dir and reads its answer. An error is a board that
// refused or did not answer.
tobrin::base::Result<void> send_control(const std::string &dir, const std::string &line);

} // namespace vboard
