// The control socket of a running board: `vboard press` and `vboard dip` from another
// terminal send one text line ("press 5", "dip 0x5a") and get one line back ("ok", or
// "error: " and a sentence).
#pragma once

#include "base/result.h"
#include "board.h"
#include "unix_listener.h"

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vboard
{

struct ControlCommand {
    enum Kind { press, dip } kind = press;
    std::uint8_t value = 0;
};

// Parses one request line (without its line end).
tobrin::base::Result<ControlCommand> parse_control_command(std::string_view line);

// The request line for a command.
std::string format_control_command(const ControlCommand &command);

class ControlServer
{
  public:
    // Listens at path (which must not exist yet); stops when destroyed.
    ControlServer(Board &board, const std::string &path);

    // Stops accepting; a request already taken is still answered.
    void stop() { listener_.stop(); }

  private:
    Board &board_;
    UnixListener listener_;
};

} // namespace vboard
